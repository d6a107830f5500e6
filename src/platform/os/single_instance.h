#pragma once
// The single-instance guard. The first instance listens on a Unix stream
// socket; a later launch connects, writes its working directory, two NUL
// bytes and its arguments (program path first) joined by single NUL bytes,
// and exits. The listening instance reads each connection to its end, answers
// with one acknowledgement byte and hands what it got to its handler, on a
// worker of the runtime.
//
// Which process is the first is decided by an exclusive lock on a file beside
// the socket, taken before the socket is touched: launches made at the same
// moment cannot both listen, and only the holder of the lock removes or makes
// the socket file. The lock is held until the guard is destroyed, at the end
// of the process, so a launch made while an instance quits waits for it to
// end and then starts.
#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::os {

// "/tmp/" + identifier with every "." and "-" replaced by "_" + "_si.sock".
std::string socket_path(std::string_view identifier);

// The lock file beside the socket: its path + ".lock".
std::string lock_path(const std::string& socket_path);

using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
public:
    enum class Outcome {
        Listening,   // first instance: later launches reach the handler
        HandedOver,  // another instance runs and has our arguments: exit with status 0
        Alone,       // no instance reachable and no socket of our own: run without the guard
    };

    // How long a launch waits for an instance that holds the lock but does
    // not accept: one that is still starting, or is quitting.
    static constexpr std::chrono::milliseconds kDefaultPatience{10'000};

    explicit SingleInstance(std::string socket_path, std::chrono::milliseconds patience = kDefaultPatience);
    ~SingleInstance();  // release(), then the lock goes
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens on `executor`, removing a socket file left
    // by an instance that has ended; or, while another process holds the
    // lock, hands `args` over to it once it accepts.
    Outcome acquire(const std::vector<std::string>& args, const asio::any_io_executor& executor,
                    SecondLaunchHandler on_second_launch);

    // Stops listening and removes the socket file if it is still the one
    // this process made. The lock stays held until destruction.
    void release();

    // release(), and the lock goes now rather than with the process: for a
    // process that stays on after its run (the relaunch after an update
    // waits for the new version, which must be the first instance).
    void end();

    const std::string& path() const { return path_; }

    struct Listener;  // the acceptor, shared with the task that accepts
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
    };

private:
    Outcome become_first(const asio::any_io_executor& executor, SecondLaunchHandler on_second_launch);
    bool listen(const asio::any_io_executor& executor, SecondLaunchHandler on_second_launch);
    void close_lock();

    std::string path_;
    std::chrono::milliseconds patience_;
    int lock_fd_ = -1;
    std::shared_ptr<Listener> listener_;
    std::optional<FileId> socket_file_;  // the socket file this process made
    std::uint64_t fatal_cleanup_ = 0;
};

}  // namespace zavo::os
