#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/async/panic.h"
#include "platform/async/task.h"
#include "platform/async/timeout.h"
#include "platform/log.h"
#include "platform/os/os_error.h"

namespace zavo::os {
namespace {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zavo_platform::single_instance";
// A hand-over is a path and an argument list; anything larger is not one.
constexpr std::size_t kMaxHandoverBytes = std::size_t{4} << 20;
constexpr auto kReadDeadline = 10s;
constexpr auto kAcceptRetryDelay = 100ms;
// How often a launch looks again at an instance that does not accept yet.
constexpr auto kRetryDelay = 20ms;
// A running instance answers a hand-over it has read with this byte.
constexpr char kAcknowledgement = 0x06;
constexpr int kAcknowledgementMs = 5000;

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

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
    const std::size_t split = message.find(std::string_view("\0\0", 2));
    if (split == std::string_view::npos) {
        result.cwd = std::string(message);
        return result;
    }
    result.cwd = std::string(message.substr(0, split));
    std::string_view rest = message.substr(split + 2);
    if (rest.empty()) return result;
    for (;;) {
        const std::size_t end = rest.find('\0');
        result.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return result;
}

std::string current_dir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::optional<SingleInstance::FileId> file_id(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return SingleInstance::FileId{status.st_dev, status.st_ino};
}

// Another process's socket file at the same path is never removed.
void remove_if_same(const std::string& path, SingleInstance::FileId made) {
    auto now = file_id(path);
    if (now && now->device == made.device && now->inode == made.inode) ::unlink(path.c_str());
}

// Delivered: a running instance acknowledged our message. Absent: nobody
// accepts, or the instance closed without acknowledging because it is
// quitting; worth another look. Unreachable: the socket cannot be used.
enum class Reach { Delivered, Absent, Unreachable };

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

Reach await_acknowledgement(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, kAcknowledgementMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        // It accepted and holds the connection: an instance runs, so we must not start.
        log::warn(kTarget, "the running instance did not acknowledge the hand-over in time");
        return Reach::Delivered;
    }
    char byte = 0;
    ssize_t got;
    do {
        got = ::recv(fd, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1 && byte == kAcknowledgement ? Reach::Delivered : Reach::Absent;
}

// Connects to a running instance, writes the hand-over message and waits
// for its acknowledgement.
Reach hand_over(const std::string& path, const std::string& message) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return Reach::Unreachable;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::Unreachable;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ECONNREFUSED || error == ENOENT) return Reach::Absent;
        log::warn(kTarget, "single-instance socket {} unreachable: {}", path, os::os_error_message(error));
        return Reach::Unreachable;
    }
    // A write cut short means the instance went away while we wrote.
    Reach reach = send_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0 ? await_acknowledgement(fd) : Reach::Absent;
    ::close(fd);
    return reach;
}

// The lock file is opened, never removed: removing it would let two
// processes lock two different files of the same name.
int open_lock_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) log::warn(kTarget, "single-instance lock {} unavailable: {}", path, os::os_error_message(errno));
    return fd;
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

struct SingleInstance::Listener {
    explicit Listener(const asio::any_io_executor& executor) : acceptor(asio::make_strand(executor)) {}
    stream_protocol::acceptor acceptor;  // used only on its strand
    std::atomic<bool> closing{false};
};

namespace {

using ListenerPtr = std::shared_ptr<SingleInstance::Listener>;

async::Task<void> read_to_end(stream_protocol::socket& socket, std::string& message, std::error_code& error) {
    auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(message, kMaxHandoverBytes),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    // Reading "succeeds" only when the buffer filled up: then the message is too long.
    error = ec == asio::error::eof ? std::error_code() : ec ? ec : asio::error::message_size;
}

async::Task<void> acknowledge(stream_protocol::socket& socket) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(&kAcknowledgement, 1),
                                              asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) log::warn(kTarget, "hand-over not acknowledged: {}", ec.message());
}

async::Task<void> serve(stream_protocol::socket socket, ListenerPtr listener, SecondLaunchHandler handler) {
    std::string message;
    std::error_code error;
    if (!co_await async::with_timeout(read_to_end(socket, message, error), kReadDeadline)) {
        log::warn(kTarget, "hand-over not completed in time; ignored");
        co_return;
    }
    if (error) {
        log::warn(kTarget, "hand-over unreadable: {}", error.message());
        co_return;
    }
    // Quitting: closing without the acknowledgement sends the launch back to
    // wait for the lock, so it starts once this process has ended.
    if (listener->closing) co_return;
    co_await async::with_timeout(acknowledge(socket), kReadDeadline);
    Handover handover = decode_handover(message);
    if (handler) handler(std::move(handover.args), std::move(handover.cwd));
}

// Accepts with accept4 rather than asio's accept, so that every connection
// is close-on-exec from its first moment.
async::Task<void> accept_loop(ListenerPtr listener, asio::any_io_executor workers, SecondLaunchHandler handler) {
    auto& acceptor = listener->acceptor;
    for (;;) {
        auto [ec] = co_await acceptor.async_wait(stream_protocol::acceptor::wait_read,
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        const int fd = ec ? -1 : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = ec ? 0 : errno;
            if (error == EAGAIN || error == EINTR || error == ECONNABORTED) continue;
            // For instance out of descriptors: wait a little rather than spin.
            log::warn(kTarget, "accept failed: {}", ec ? ec.message() : os::os_error_message(error));
            co_await async::sleep_for(kAcceptRetryDelay);
            continue;
        }
        stream_protocol::socket socket(workers);
        socket.assign(stream_protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        async::spawn_on(workers, serve(std::move(socket), listener, handler));
    }
}

}  // namespace

std::string socket_path(std::string_view identifier) {
    std::string name(identifier);
    for (char& c : name) {
        if (c == '.' || c == '-') c = '_';
    }
    return "/tmp/" + name + "_si.sock";
}

std::string lock_path(const std::string& socket_path) { return socket_path + ".lock"; }

SingleInstance::SingleInstance(std::string socket_path, std::chrono::milliseconds patience)
    : path_(std::move(socket_path)), patience_(patience) {}

SingleInstance::~SingleInstance() {
    release();
    close_lock();
}

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args,
                                                const asio::any_io_executor& executor,
                                                SecondLaunchHandler on_second_launch) {
    const std::string message = encode_handover(current_dir(), args);
    lock_fd_ = open_lock_file(lock_path(path_));
    if (lock_fd_ < 0) return hand_over(path_, message) == Reach::Delivered ? Outcome::HandedOver : Outcome::Alone;
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        // The lock is free: no instance runs.
        if (try_lock(lock_fd_)) return become_first(executor, std::move(on_second_launch));
        // Another process holds it: it runs, starts or quits.
        switch (hand_over(path_, message)) {
            case Reach::Delivered:
                close_lock();
                return Outcome::HandedOver;
            case Reach::Unreachable:
                close_lock();
                return Outcome::Alone;
            case Reach::Absent:
                break;
        }
        // It does not accept yet, or any more: look again shortly.
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kTarget, "the instance holding {} does not answer; starting without the guard", lock_path(path_));
            close_lock();
            return Outcome::Alone;
        }
        std::this_thread::sleep_for(kRetryDelay);
    }
}

SingleInstance::Outcome SingleInstance::become_first(const asio::any_io_executor& executor,
                                                     SecondLaunchHandler on_second_launch) {
    // Whatever lies at the path was left by an instance that has ended.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (listen(executor, std::move(on_second_launch))) return Outcome::Listening;
    // Later launches need not wait for a process that nobody can reach.
    close_lock();
    return Outcome::Alone;
}

bool SingleInstance::listen(const asio::any_io_executor& executor, SecondLaunchHandler on_second_launch) {
    if (path_.size() >= sizeof(sockaddr_un::sun_path)) {
        log::warn(kTarget, "cannot listen on {}: the path is too long for a socket", path_);
        return false;
    }
    auto listener = std::make_shared<Listener>(executor);
    std::error_code ec;
    const stream_protocol::endpoint endpoint(path_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) ec = std::error_code(errno, std::system_category());
    if (!ec) listener->acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec && fd >= 0) ::close(fd);
    if (!ec) listener->acceptor.bind(endpoint, ec);
    if (!ec) socket_file_ = file_id(path_);  // ours from here on
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec || !socket_file_) {
        log::warn(kTarget, "cannot listen on {}: {}", path_, ec ? ec.message() : os::os_error_message(errno));
        if (socket_file_) remove_if_same(path_, *socket_file_);
        socket_file_.reset();
        return false;
    }
    listener_ = listener;
    // A failure that ends the process must not leave the socket file behind.
    fatal_cleanup_ = async::add_fatal_cleanup([path = path_, made = *socket_file_] { remove_if_same(path, made); });
    auto strand = listener->acceptor.get_executor();
    async::spawn_on(strand, accept_loop(std::move(listener), executor, std::move(on_second_launch)));
    return true;
}

void SingleInstance::release() {
    auto listener = std::exchange(listener_, nullptr);
    if (!listener) return;
    listener->closing = true;
    async::remove_fatal_cleanup(std::exchange(fatal_cleanup_, 0));
    // New launches find no socket and wait for the lock, which goes with the process.
    if (auto made = std::exchange(socket_file_, std::nullopt)) remove_if_same(path_, *made);
    asio::post(listener->acceptor.get_executor(), [listener] {
        std::error_code ignored;
        listener->acceptor.close(ignored);
    });
}

void SingleInstance::end() {
    release();
    close_lock();
}

void SingleInstance::close_lock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

}  // namespace zavo::os
