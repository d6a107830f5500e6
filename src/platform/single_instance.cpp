/*
 * Keeps one running instance per Unix socket path. A later start connects to the socket, writes
 * its working directory and arguments, and stops; the first instance listens and passes each
 * hand-over it receives to a handler. acquire tries to hand over first. A refused or missing
 * socket counts as stale, so it is removed and this instance binds the path itself. The listener
 * is shared between the SingleInstance and its accept coroutine, which spawns one reading
 * coroutine per connection; release closes the acceptor on its executor and unlinks the path.
 */
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/os_error.h"

namespace zavo {
namespace {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zavo_platform::single_instance";
// A hand-over is a path and an argument list; anything larger is not one.
constexpr std::size_t kMaxHandoverBytes = std::size_t{4} << 20;
// Bounds how long one connection may take to deliver its message; past it, serve drops that
// connection's message.
constexpr auto kReadDeadline = 10s;
constexpr auto kAcceptRetryDelay = 100ms;

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// Lays the message out as cwd, two NULs, then the arguments joined by single NULs. For example,
// "/home" with {"a","b"} gives "/home\0\0a\0b". The sender then closes the socket, so the end of
// the stream marks the end of the message.
std::string encode_handover(const std::string& cwd, const std::vector<std::string>& args) {
    std::string message = cwd;
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message += args[i];
    }
    return message;
}

Handover decode_handover(std::string_view message) {
    Handover result;
    // The first double NUL ends the directory. Without one, the whole message is taken as the
    // directory and no arguments are returned.
    const std::size_t split = message.find(std::string_view("\0\0", 2));
    if (split == std::string_view::npos) {
        result.cwd = std::string(message);
        return result;
    }
    result.cwd = std::string(message.substr(0, split));
    std::string_view rest = message.substr(split + 2);
    // An empty remainder yields no arguments, not one empty argument.
    if (rest.empty()) return result;
    for (;;) {
        const std::size_t end = rest.find('\0');
        // For the last argument find returns npos, and substr(0, npos) takes the rest, so the loop
        // breaks right after adding it.
        result.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return result;
}

std::string current_dir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // An unreadable working directory is sent as an empty string; the hand-over still goes ahead.
    return ec ? std::string() : cwd.string();
}

enum class Reach { Delivered, Stale, Unreachable };

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // Retries on EINTR, and any other zero or negative result gives up. MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Connects to a running instance and writes the hand-over message.
Reach hand_over(const std::string& path, const std::string& message) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path of its full size or longer is
    // refused.
    if (path.size() >= sizeof(address.sun_path)) return Reach::Unreachable;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::Unreachable;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    // Saved now because send_all, logging and close may overwrite errno before it is classified.
    const int connect_error = rc == 0 ? 0 : errno;
    // Once connected, an instance is running: a failed write still means we must not start.
    if (rc == 0 && !send_all(fd, message)) {
        log::warn(kTarget, "hand-over to the running instance failed: {}", platform::os_error_message(errno));
    }
    ::close(fd);
    if (rc == 0) return Reach::Delivered;
    // ECONNREFUSED means a socket file with no listener, and ENOENT means no file at all. Either
    // way nobody serves the path, so the caller may take it over; any other error leaves it alone.
    if (connect_error == ECONNREFUSED || connect_error == ENOENT) return Reach::Stale;
    log::warn(kTarget, "single-instance socket {} unreachable: {}", path, platform::os_error_message(connect_error));
    return Reach::Unreachable;
}

Task<void> read_to_end(stream_protocol::socket& socket, std::string& message, std::error_code& error) {
    // dynamic_buffer caps growth at kMaxHandoverBytes, so the read stops at end of stream or at 4
    // MiB, whichever comes first.
    auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(message, kMaxHandoverBytes),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    // Reading "succeeds" only when the buffer filled up: then the message is too long.
    error = ec == asio::error::eof ? std::error_code() : ec ? ec : asio::error::message_size;
}

Task<void> serve(stream_protocol::socket socket, SecondLaunchHandler handler) {
    std::string message;
    std::error_code error;
    if (!co_await with_timeout(read_to_end(socket, message, error), kReadDeadline)) {
        log::warn(kTarget, "hand-over not completed in time; ignored");
        co_return;
    }
    if (error) {
        log::warn(kTarget, "hand-over unreadable: {}", error.message());
        co_return;
    }
    Handover handover = decode_handover(message);
    // The handler is optional; without one, the connection is still read and then closed when the
    // socket goes out of scope.
    if (handler) handler(std::move(handover.args), std::move(handover.cwd));
}

}  // namespace

struct SingleInstance::Listener {
    explicit Listener(const asio::any_io_executor& executor) : acceptor(executor) {}
    stream_protocol::acceptor acceptor;
};

namespace {

Task<void> accept_loop(std::shared_ptr<SingleInstance::Listener> listener, SecondLaunchHandler handler) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] =
            co_await listener->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
        // Closing the acceptor through release ends the loop: the pending accept completes with
        // operation_aborted, or the acceptor is found closed.
        if (!listener->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // For instance out of descriptors: wait a little rather than spin.
            log::warn(kTarget, "accept failed: {}", ec.message());
            co_await sleep_for(kAcceptRetryDelay);
            continue;
        }
        // Each connection gets its own coroutine, so a slow sender does not hold up the next
        // accept; each one gets its own copy of the handler.
        spawn_on(executor, serve(std::move(socket), handler));
    }
}

}  // namespace

// Maps '.' and '-' to '_' and puts the name under /tmp, so "a.b-c" becomes "/tmp/a_b_c_si.sock".
std::string socket_path(std::string_view identifier) {
    std::string name(identifier);
    for (char& c : name) {
        if (c == '.' || c == '-') c = '_';
    }
    return "/tmp/" + name + "_si.sock";
}

SingleInstance::SingleInstance(std::string socket_path) : path_(std::move(socket_path)) {}

// Destruction releases the listener, which closes the socket and removes its path.
SingleInstance::~SingleInstance() { release(); }

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args,
                                                const asio::any_io_executor& executor,
                                                SecondLaunchHandler on_second_launch) {
    // Delivered means another instance runs and this one should stop. Unreachable means run
    // without listening, and stale means claim the socket.
    switch (hand_over(path_, encode_handover(current_dir(), args))) {
        case Reach::Delivered: return Outcome::HandedOver;
        case Reach::Unreachable: return Outcome::Alone;
        case Reach::Stale: break;
    }
    std::error_code ec;
    // The leftover file must go before bind, which fails on an existing path. A failed remove is
    // ignored here and shows up as a bind error.
    std::filesystem::remove(path_, ec);
    return listen(executor, std::move(on_second_launch)) ? Outcome::Listening : Outcome::Alone;
}

bool SingleInstance::listen(const asio::any_io_executor& executor, SecondLaunchHandler on_second_launch) {
    // Shared ownership keeps the acceptor alive for the accept loop even after release drops
    // listener_.
    auto listener = std::make_shared<Listener>(executor);
    std::error_code ec;
    const stream_protocol::endpoint endpoint(path_);
    listener->acceptor.open(endpoint.protocol(), ec);
    if (!ec) listener->acceptor.bind(endpoint, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        log::warn(kTarget, "cannot listen on {}: {}", path_, ec.message());
        return false;
    }
    // Stored only once listening works, so release does nothing after a failed listen.
    listener_ = listener;
    spawn_on(executor, accept_loop(std::move(listener), std::move(on_second_launch)));
    return true;
}

void SingleInstance::release() {
    // Taking the pointer out with exchange makes a second release, such as the destructor's, a
    // no-op.
    auto listener = std::exchange(listener_, nullptr);
    if (!listener) return;
    auto executor = listener->acceptor.get_executor();
    // Posted to the acceptor's own executor, so the close runs where the pending accept runs. The
    // lambda's copy keeps the listener alive until then.
    asio::post(executor, [listener] {
        std::error_code ignored;
        listener->acceptor.close(ignored);
    });
    ::unlink(path_.c_str());
}

}  // namespace zavo
