#include "platform/os/opener.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/os_error.h"

extern char** environ;

namespace zavo::os {
namespace {

// Waits for the child on a thread of its own: a URL handler may run for as
// long as the browser it started, which must not hold a pooled thread.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::string opener_program() {
#ifdef ZAVO_TEST_HOOKS
    if (const char* replaced = std::getenv("ZAVO_TEST_OPENER"); replaced && *replaced) return replaced;
#endif
    return std::string(kOpenerProgram);
}

}  // namespace

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child reads nothing from us.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // glibc reports a failed exec here (it waits for the child's exec).
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(os_error_text(error));
    reap_in_background(pid);
    return pid;
}

Result<void> open_url(const std::string& url) {
    ZAVO_TRY(spawn_detached(opener_program(), {url}));
    return {};
}

}  // namespace zavo::os
