#pragma once
// Asking whether a TCP port accepts connections, without talking to it.
#include <cstdint>

#include "platform/async/task.h"
#include "platform/net/ipv4.h"

namespace zavo::net {

// True when a connection to address:port is established within `limit`.
// Nothing is sent: the connection is closed as soon as it stands. Refusals,
// unreachable hosts, a lack of descriptors and time-outs all give false.
async::Task<bool> tcp_port_open(Ipv4Address address, std::uint16_t port, async::Duration limit);

}  // namespace zavo::net
