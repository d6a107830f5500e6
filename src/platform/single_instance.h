#pragma once
// The single-instance guard. The first instance listens on a Unix stream
// socket; a later launch connects, writes its working directory, two NUL
// bytes and its arguments (program path first) joined by single NUL bytes,
// and exits. The listening instance reads each connection to its end and
// hands what it got to its handler, on a worker of the runtime.
#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// "/tmp/" + identifier with every "." and "-" replaced by "_" + "_si.sock".
std::string socket_path(std::string_view identifier);

using SecondLaunchHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
public:
    enum class Outcome {
        Listening,   // first instance: later launches reach the handler
        HandedOver,  // another instance runs and has our arguments: exit with status 0
        Alone,       // no instance reachable and no socket of our own: run without the guard
    };

    explicit SingleInstance(std::string socket_path);
    ~SingleInstance();  // release()
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Connects to a running instance and hands `args` over; otherwise removes
    // a stale socket file and listens on `executor`.
    Outcome acquire(const std::vector<std::string>& args, const asio::any_io_executor& executor,
                    SecondLaunchHandler on_second_launch);

    // Stops listening and removes the socket file (only when listening).
    void release();

    const std::string& path() const { return path_; }

    struct Listener;  // the acceptor, shared with the task that accepts

private:
    bool listen(const asio::any_io_executor& executor, SecondLaunchHandler on_second_launch);

    std::string path_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace zavo
