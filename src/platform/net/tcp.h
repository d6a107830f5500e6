#pragma once
// TCP client connections to IPv4 hosts on the runtime: connect, write,
// shut down the sending side, close. Failures are the operating system's
// texts, e.g. "Connection refused (os error 111)". Every operation here can
// be cancelled, so with_timeout() really abandons a slow connection.
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "platform/async/task.h"
#include "platform/async/timeout.h"
#include "platform/net/ipv4.h"
#include "platform/result.h"

namespace zavo::net {

struct Ipv4Endpoint {
    Ipv4Address address;
    std::uint16_t port = 0;
};

// The text of a failed write that the system accepted no byte of.
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

class TcpStream {
public:
    TcpStream(TcpStream&&) noexcept = default;
    TcpStream& operator=(TcpStream&&) noexcept = default;
    ~TcpStream() { abort(); }

    // Opens a connection on the calling coroutine's executor.
    static async::Task<Result<TcpStream>> connect(Ipv4Endpoint endpoint);

    // Writes every byte, continuing after partial writes.
    async::Task<Result<void>> write_all(std::span<const std::uint8_t> bytes);

    // No more data from this side; the peer reads the end of the stream.
    Result<void> shutdown_send();

    // Bytes of data the peer's TCP has acknowledged since the connection
    // opened. It stays readable after the peer reset the connection, so
    // it tells how far the stream got however the connection ended.
    Result<std::uint64_t> acknowledged();

    // Waits until the peer has acknowledged `bytes` of data, looking every
    // `poll`. Fails at once with the connection's error when the peer ends
    // the connection (a reset) first. A peer that stops reading keeps this
    // waiting: bound it with with_timeout().
    async::Task<Result<void>> wait_acknowledged(std::uint64_t bytes, async::Duration poll);

    // Closes; data still unsent goes out after it, as TCP does.
    void close();

    // Closes and drops what is still unsent, telling the peer with a reset.
    // A stream given up on ends this way (the destructor of a stream not
    // closed), so its rest cannot reach the peer later, unannounced.
    void abort();

private:
    explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    // The text of a failed operation: the error the connection itself holds
    // (a reset) rather than what it did to the call (not connected), when
    // there is one.
    std::string failure_text(const std::error_code& ec);

    asio::ip::tcp::socket socket_;
    std::uint64_t acknowledged_at_open_ = 0;  // the kernel also counts the SYN
};

}  // namespace zavo::net
