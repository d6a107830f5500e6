#include "platform/os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/os/os_error.h"
#include "platform/os/spawn.h"

namespace zavo::os {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    std::array<int, 2> ends{};
    // Close-on-exec on both ends: the child gets its copy through dup2 only.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// The three ends the child receives, and our ends of them.
struct ChildStreams {
    Pipe in, out, err;
};

Result<pid_t> spawn(const ToolRun& run, ChildStreams& streams) {
    SpawnRequest request{
        .program = run.program, .argv = {run.program}, .environment = environment_with(run.environment)};
    request.argv.insert(request.argv.end(), run.arguments.begin(), run.arguments.end());
    request.in = run.input ? streams.in.read.get() : kNullStream;
    request.out = run.capture_output ? streams.out.write.get() : kNullStream;
    request.err = run.capture_output ? streams.err.write.get() : kNullStream;
    // Its own process group, so a time-out ends whatever the tool started
    // too; default signal handling whatever ours is.
    request.own_group = true;
    request.default_signals = {SIGPIPE, SIGTERM, SIGINT, SIGHUP};
    return spawn_process(request);
}

// Moves bytes between us and the child until both its output streams end
// or the deadline passes. Returns false on time-out.
bool exchange(const ToolRun& run, ChildStreams& streams, ToolOutcome& outcome, Clock::time_point deadline) {
    std::string_view pending = run.input ? std::string_view(*run.input) : std::string_view();
    if (!run.input) streams.in.write.reset();
    for (;;) {
        std::array<pollfd, 3> watched{};
        nfds_t count = 0;
        const auto watch = [&](const Fd& fd, short events) {
            if (fd.get() >= 0) watched[count++] = pollfd{fd.get(), events, 0};
        };
        watch(streams.out.read, POLLIN);
        watch(streams.err.read, POLLIN);
        watch(streams.in.write, POLLOUT);
        if (count == 0) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int ready = ::poll(watched.data(), count, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) continue;
            const int fd = watched[i].fd;
            if (fd == streams.in.write.get()) {
                const ssize_t written = ::write(fd, pending.data(), pending.size());
                if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
                // A tool that stops reading gets no more; its exit status tells.
                if (written < 0 && errno != EAGAIN && errno != EINTR) pending = {};
                if (pending.empty()) streams.in.write.reset();
                continue;
            }
            std::array<char, 16384> buffer{};
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            Fd& source = fd == streams.out.read.get() ? streams.out.read : streams.err.read;
            if (got <= 0) {
                source.reset();
                continue;
            }
            std::string& sink = fd == streams.out.read.get() ? outcome.out : outcome.err;
            const std::size_t room = run.output_limit - std::min(run.output_limit, sink.size());
            sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
        }
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// SIGPIPE for a write to a pipe whose reader is gone goes to the writing
// thread and would end the program: hold it back on this thread while the
// tool runs and drop one that arrived meanwhile.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;
    ~SigpipeHeldBack() {
        const timespec now{};
        while (sigtimedwait(&sigpipe_, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
};

// Collects the exit status if the tool ends before the deadline.
bool reaped_before(pid_t pid, Clock::time_point deadline, ToolOutcome& outcome) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            outcome.exited = WIFEXITED(status);
            outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (done < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(2000);
    }
}

}  // namespace

Result<ToolOutcome> run_tool(const ToolRun& run) {
    const Clock::time_point deadline = Clock::now() + run.time_limit;
    ChildStreams streams;
    if (run.input) streams.in = ZAVO_TRY(make_pipe());
    if (run.capture_output) {
        streams.out = ZAVO_TRY(make_pipe());
        streams.err = ZAVO_TRY(make_pipe());
    }
    // Our write end must not block: a tool that does not read would hang us.
    if (streams.in.write.get() >= 0) ::fcntl(streams.in.write.get(), F_SETFL, O_NONBLOCK);

    const SigpipeHeldBack sigpipe_held_back;
    const pid_t pid = ZAVO_TRY(spawn(run, streams));
    // The child's ends now belong to the child alone; we hold only ours.
    streams.in.read.reset();
    streams.out.write.reset();
    streams.err.write.reset();

    ToolOutcome outcome;
    // Output ended (or was never read): the tool may still be running.
    const bool ended = exchange(run, streams, outcome, deadline) && reaped_before(pid, deadline, outcome);
    if (ended) return outcome;
    outcome.timed_out = true;
    ::kill(-pid, SIGKILL);
    const int status = wait_for(pid);
    outcome.exited = status >= 0 && WIFEXITED(status);
    outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace zavo::os
