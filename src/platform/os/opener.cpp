#include "platform/os/opener.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/os_error.h"
#include "platform/os/spawn.h"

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
    SpawnRequest request{.program = program, .argv = {program}};
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.in = kNullStream;  // the child reads nothing from us
    const pid_t pid = ZAVO_TRY(spawn_process(request));
    reap_in_background(pid);
    return pid;
}

Result<void> open_url(const std::string& url) {
    ZAVO_TRY(spawn_detached(opener_program(), {url}));
    return {};
}

}  // namespace zavo::os
