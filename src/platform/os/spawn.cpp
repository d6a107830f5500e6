/*
 * Turns a SpawnRequest into posix_spawn file actions and attributes and starts the child without
 * waiting for it. environment_with builds the list a request may carry in place of our own
 * environment.
 */
#include "platform/os/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/os/os_error.h"

// The process's environment: the base for environment_with and the child's environment when a
// request gives none.
extern char** environ;

namespace zavo::os {
namespace {

// The pointers point into `texts`, which must outlive them and must not change size; the final
// null ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// The two negative markers choose /dev/null or inheritance; any other value is duplicated onto the
// stream in the child.
void connect(posix_spawn_file_actions_t& actions, int from, int stream, int null_flags) {
    if (from == kNullStream) {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", null_flags, 0);
    } else if (from != kInheritStream) {
        posix_spawn_file_actions_adddup2(&actions, from, stream);
    }
}

}  // namespace

// An entry is dropped when its name, the text before the first '=', equals any override key;
// overrides follow in their order. With "A=1", "B=2" and {B, 3}: "A=1", "B=3".
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides) replaced = replaced || name == key;
        if (!replaced) variables.emplace_back(text);
    }
    for (const auto& [key, value] : overrides) variables.push_back(key + "=" + value);
    return variables;
}

Result<pid_t> spawn_process(const SpawnRequest& request) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    connect(actions, request.in, STDIN_FILENO, O_RDONLY);
    connect(actions, request.out, STDOUT_FILENO, O_WRONLY);
    connect(actions, request.err, STDERR_FILENO, O_WRONLY);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    if (request.default_signals.empty()) {
        sigfillset(&defaults);
    } else {
        sigemptyset(&defaults);
        for (int signal : request.default_signals) sigaddset(&defaults, signal);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.own_group) {
        // Group 0 makes the child's own id its group id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    // Copies, because argv needs writable char pointers into strings that live until posix_spawn
    // returns.
    std::vector<std::string> argument_texts = request.argv;
    std::vector<char*> argv = pointers(argument_texts);
    std::optional<std::vector<std::string>> environment_texts = request.environment;
    std::vector<char*> envp;
    if (environment_texts) envp = pointers(*environment_texts);

    pid_t pid = 0;
    const int error = posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(),
                                  environment_texts ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself rather than setting errno.
    if (error != 0) return fail(os_error_text(error));
    return pid;
}

}  // namespace zavo::os
