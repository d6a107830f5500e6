#include "printing/network.h"

#include <algorithm>

#include "platform/tcp.h"

namespace zavo::printing {
namespace {

// How often a finished copy looks whether the printer has taken every byte.
constexpr Duration kAcknowledgedPoll = std::chrono::milliseconds(5);

platform::Ipv4Endpoint endpoint(const policy::PrinterAddr& address) { return {address.octets, address.port}; }

}  // namespace

Task<Result<void>> send_tcp(const policy::PrinterAddr& address, std::span<const std::uint8_t> stream,
                            Duration chunk_pause) {
    // 1. The connection.
    auto opened = co_await platform::TcpStream::connect(endpoint(address));
    auto connection = ZAVO_CO_TRY(std::move(opened));
    // 2. Paced chunks; the pause follows the last chunk too.
    for (std::size_t at = 0; at < stream.size(); at += kChunkBytes) {
        const auto chunk = stream.subspan(at, std::min(kChunkBytes, stream.size() - at));
        auto written = co_await connection.write_all(chunk);
        ZAVO_CO_TRY(std::move(written));
        co_await sleep_for(chunk_pause);
    }
    // 3. End of stream.
    ZAVO_CO_TRY(connection.shutdown_send());
    // The printer's own TCP has taken every byte. Writes only fill this
    // machine's send buffer, which holds a whole receipt: without this wait
    // a printer that stopped reading (out of paper, jammed) would leave the
    // ticket there and the copy would count as printed.
    auto acknowledged = co_await connection.wait_acknowledged(kAcknowledgedPoll);
    ZAVO_CO_TRY(std::move(acknowledged));
    // 4. Close; nothing is ever read.
    connection.close();
    co_return Result<void>();
}

Task<Result<void>> send_network(const Target& target, const std::vector<std::uint8_t>& stream,
                                const NetworkLimits& limits) {
    for (unsigned copy = 0; copy < target.copies; ++copy) {
        // 2.1 The address rule, for every copy.
        const auto address = ZAVO_CO_TRY(policy::printer_addr(target.host, target.port));
        // 2.2 A fresh limit per copy; a copy that runs out is abandoned and
        // its connection reset, so the part still queued here can never
        // print after the job has failed (and been printed again).
        auto delivered = co_await with_timeout(send_tcp(address, stream, limits.chunk_pause), limits.copy);
        if (!delivered) co_return fail(std::string(kPrinterTimedOut));
        // 2.3 The first failure ends the job; no copy is retried.
        ZAVO_CO_TRY(std::move(*delivered));
    }
    co_return Result<void>();
}

namespace {

Task<Result<void>> open_and_close(policy::PrinterAddr address) {
    auto opened = co_await platform::TcpStream::connect(endpoint(address));
    auto connection = ZAVO_CO_TRY(std::move(opened));
    connection.close();
    co_return Result<void>();
}

}  // namespace

Task<Result<void>> test_connection(const std::string& host, std::uint16_t port, Duration limit) {
    // 3. The address rule; a refused address opens no connection.
    const auto address = ZAVO_CO_TRY(policy::printer_addr(host, port));
    // 4-5. Connect within the limit, then close without a byte.
    auto connected = co_await with_timeout(open_and_close(address), limit);
    if (!connected) co_return fail(std::string(kPrinterTimedOut));
    co_return std::move(*connected);
}

}  // namespace zavo::printing
