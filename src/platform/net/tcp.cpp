/*
 * Implements TcpStream on Asio sockets. connect reads the kernel's acknowledged-byte count right
 * after the handshake and keeps it as a baseline, which acknowledged() and wait_acknowledged()
 * subtract from every later tcp_account reading. Writes loop over partial writes. A failed
 * operation reports the error pending on the socket when there is one, else Asio's. abort(), which
 * the destructor calls, closes with a zero linger, so the peer gets a reset.
 */
#include "platform/net/tcp.h"

#include <sys/socket.h>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "platform/net/tcp_account.h"
#include "platform/os/os_error.h"

namespace zavo::net {
namespace {

// System errors carry the errno: the system's message and number. Asio's
// own categories (end of stream and the like) keep their message.
std::string error_text(const std::error_code& ec) {
    // The errno goes to os_error_text so the text carries the system's number as well as its
    // message.
    if (ec.category() == asio::error::get_system_category()) return os::os_error_text(ec.value());
    return ec.message();
}

asio::ip::tcp::endpoint to_asio(const Ipv4Endpoint& endpoint) {
    return {asio::ip::address_v4(endpoint.address.octets), endpoint.port};
}

}  // namespace

async::Task<Result<TcpStream>> TcpStream::connect(Ipv4Endpoint endpoint) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    std::error_code ec;
    co_await socket.async_connect(to_asio(endpoint), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(error_text(ec));
    TcpStream stream(std::move(socket));
    // Read once, just after the handshake, so the count holds only the SYN. If this read fails,
    // the stream is dropped and its destructor resets the fresh connection.
    const TcpAccount account = ZAVO_CO_TRY(tcp_account(stream.socket_.native_handle()));
    stream.acknowledged_at_open_ = account.bytes_acked;
    co_return std::move(stream);
}

async::Task<Result<void>> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::error_code ec;
        const std::size_t written = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(failure_text(ec));
        // A zero-byte write without an error would otherwise loop for ever.
        if (written == 0) co_return fail(std::string(kWriteZero));
        bytes = bytes.subspan(written);
    }
    co_return Result<void>();
}

Result<void> TcpStream::shutdown_send() {
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return fail(failure_text(ec));
    return {};
}

Result<std::uint64_t> TcpStream::acknowledged() {
    const TcpAccount account = ZAVO_TRY(tcp_account(socket_.native_handle()));
    return account.bytes_acked - acknowledged_at_open_;
}

async::Task<Result<void>> TcpStream::wait_acknowledged(std::uint64_t bytes, async::Duration poll) {
    for (;;) {
        // One reading: nothing is acknowledged after the connection closed.
        const TcpAccount account = ZAVO_CO_TRY(tcp_account(socket_.native_handle()));
        // Checked before `closed`, so a connection that got every byte acknowledged and then ended
        // still succeeds.
        if (account.bytes_acked - acknowledged_at_open_ >= bytes) co_return Result<void>();
        if (account.closed) co_return fail(failure_text(asio::error::not_connected));
        co_await async::sleep_for(poll);
    }
}

std::string TcpStream::failure_text(const std::error_code& ec) {
    int pending = 0;
    socklen_t size = sizeof pending;
    // SO_ERROR hands over the error pending on the socket, such as a reset. When there is none, or
    // the query fails, Asio's code is used.
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0)
        return os::os_error_text(pending);
    return error_text(ec);
}

void TcpStream::close() {
    std::error_code ignored;
    socket_.close(ignored);
}

void TcpStream::abort() {
    // A moved-from or already closed stream has no socket to reset.
    if (!socket_.is_open()) return;
    std::error_code ignored;
    // A zero linger makes the close discard unsent data and send a reset instead of a normal
    // close.
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

}  // namespace zavo::net
