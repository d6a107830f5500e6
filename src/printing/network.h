#pragma once
// Network receipt printers: raw ESC/POS over TCP to a literal private IPv4
// address. Each copy is its own connection; nothing is ever read back.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/policy.h"
#include "platform/async/task.h"
#include "platform/result.h"

namespace zavo::printing {

inline constexpr std::string_view kPrinterTimedOut = "Printer timed out";
inline constexpr std::size_t kChunkBytes = 4'096;

// The pacing and limits of network printing. Tests shorten them.
struct NetworkLimits {
    async::Duration copy = std::chrono::seconds(15);         // connect, every chunk and the shutdown of one copy
    async::Duration connect_test = std::chrono::seconds(3);  // test_printer
    async::Duration chunk_pause = std::chrono::milliseconds(10);
};

// One delivery: connect, 4,096-byte chunks each followed by the pause,
// shutdown, wait until the printer acknowledged every byte, close. A copy
// the printer acknowledged whole succeeds even when the printer then resets
// the connection; a reset before that fails it at once. No retry
// and no limit of its own.
async::Task<Result<void>> send_tcp(const policy::PrinterAddr& address, std::span<const std::uint8_t> stream,
                                   async::Duration chunk_pause);

// The stream to a network target, `copies` times, each copy on a new
// connection within the copy limit; the first failure ends it.
async::Task<Result<void>> send_network(const Target& target, const std::vector<std::uint8_t>& stream,
                                       const NetworkLimits& limits);

// test_printer's body: a connection opened within the limit and closed at
// once, nothing sent.
async::Task<Result<void>> test_connection(const std::string& host, std::uint16_t port, async::Duration limit);

}  // namespace zavo::printing
