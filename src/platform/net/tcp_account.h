#pragma once
// The kernel's own account of a TCP connection: how far the peer
// acknowledged the stream and whether the connection has ended. Kept apart
// from tcp.cpp because the kernel's header, which has these counters, and
// the C library's, which Asio includes, cannot meet in one file.
#include <cstdint>

#include "platform/result.h"

namespace zavo::net {

struct TcpAccount {
    // Acknowledged by the peer since the connection began, the SYN
    // included; still readable after a reset.
    std::uint64_t bytes_acked = 0;
    // Reset, or closed on both sides: nothing more will be acknowledged.
    bool closed = false;
};

// The account of the connected TCP socket `descriptor`, or the system's
// error text.
Result<TcpAccount> tcp_account(int descriptor);

}  // namespace zavo::net
