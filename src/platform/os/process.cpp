/*
 * Process-level helpers: the command line and executable path from /proc, random bytes, malloc
 * arena and thread stack control, re-executing this program, and starting child programs in their
 * own process group. WatchedProgram keeps a child's pid and a flag set once the child is reaped.
 * ended() and kill() check that flag first, so either may be called again after the child is gone
 * without waiting on it twice.
 */
#include "platform/os/process.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/os/os_error.h"
#include "platform/os/spawn.h"

namespace zavo::os {
namespace {

struct ThreadJob {
    const char* name;
    // Holds pointers only; both point into run_with_stack's frame, which stays alive because that
    // function joins the thread before returning.
    const std::function<void()>* body;
};

void* run_thread_job(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    pthread_setname_np(pthread_self(), job->name);
    (*job->body)();
    return nullptr;
}

}  // namespace

std::vector<std::string> program_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // Arguments are separated by NUL characters, so each getline up to '\0' yields one argument;
    // an unreadable file gives an empty list.
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

void random_bytes(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // A return of 0, or any error other than EINTR, stops the loop; the fallback then refills
        // the whole buffer, not just the remaining part.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == out.size()) return;
    std::random_device fallback;
    for (auto& byte : out) byte = static_cast<unsigned char>(fallback());
}

void limit_malloc_arenas(int arenas) {
    mallopt(M_ARENA_MAX, arenas);  // NOLINT(concurrency-mt-unsafe): called before any thread starts
}

Result<void> run_with_stack(std::size_t stack_bytes, const char* thread_name, const std::function<void()>& body) {
    ThreadJob job{thread_name, &body};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // pthread_create returns its error number rather than setting errno.
    const int error = pthread_create(&thread, &attributes, run_thread_job, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return fail(os_error_text(error));
    pthread_join(thread, nullptr);
    return {};
}

Result<void> exec_self(const std::vector<std::string>& arguments) {
    char self[4096] = {};
    // readlink writes no terminating NUL; the zeroed buffer and the size minus one keep self
    // terminated.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return fail(os_error_text(errno));
    std::vector<char*> argv;
    argv.push_back(self);
    // arguments[0] is skipped, because the resolved executable path takes its place.
    for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    ::execv(self, argv.data());
    return fail(os_error_text(errno));
}

Result<std::filesystem::path> executable_path() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return fail(os_error_text(errno));
    return std::filesystem::path(std::string(self, static_cast<std::size_t>(n)));
}

Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const Variables& variables) {
    ZAVO_TRY(WatchedProgram::start(program, arguments, variables));
    return {};
}

Result<WatchedProgram> WatchedProgram::start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const Variables& variables) {
    SpawnRequest request{.program = program.string(), .argv = arguments, .environment = environment_with(variables)};
    // Unlike exec_self, arguments here are the whole argv including its first entry; only an empty
    // list falls back to the program path.
    if (request.argv.empty()) request.argv.push_back(program.string());
    request.own_group = true;  // and default handling of every signal
    return WatchedProgram(ZAVO_TRY(spawn_process(request)));
}

bool WatchedProgram::ended() {
    if (ended_) return true;
    int status = 0;
    pid_t done = -1;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // No such child any more counts as ended too.
    ended_ = done == pid_ || done < 0;
    return ended_;
}

void WatchedProgram::kill() {
    if (ended_) return;
    ::kill(-pid_, SIGKILL);  // its own group: whatever it started goes too
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
}

// SIGKILL cannot be caught, so _exit is reached only if raise fails; 137 is 128 plus signal 9, the
// status a shell shows for a process killed by SIGKILL.
void kill_self() {
    ::raise(SIGKILL);
    ::_exit(137);
}

}  // namespace zavo::os
