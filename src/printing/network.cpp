#include "printing/network.h"

#include <algorithm>

#include "platform/net/tcp.h"

namespace zavo::printing {
namespace {

// How often a finished copy looks whether the printer has taken every byte.
constexpr async::Duration kAcknowledgedPoll = std::chrono::milliseconds(5);

net::Ipv4Endpoint endpoint(const policy::PrinterAddr& address) { return {address.address, address.port}; }

// Writes the stream in paced chunks, then ends the sending side.
async::Task<Result<void>> write_paced(net::TcpStream& connection, std::span<const std::uint8_t> stream,
                                      async::Duration chunk_pause) {
    // The pause follows the last chunk too.
    for (std::size_t at = 0; at < stream.size(); at += kChunkBytes) {
        const auto chunk = stream.subspan(at, std::min(kChunkBytes, stream.size() - at));
        auto written = co_await connection.write_all(chunk);
        ZAVO_CO_TRY(std::move(written));
        co_await async::sleep_for(chunk_pause);
    }
    co_return connection.shutdown_send();
}

}  // namespace

async::Task<Result<void>> send_tcp(const policy::PrinterAddr& address, std::span<const std::uint8_t> stream,
                                   async::Duration chunk_pause) {
    // The connection.
    auto opened = co_await net::TcpStream::connect(endpoint(address));
    auto connection = ZAVO_CO_TRY(std::move(opened));
    // The chunks and the shutdown. Some printers reset the connection
    // as soon as they have read the cut command, often before the shutdown:
    // a ticket whose every byte the printer acknowledged is on paper however
    // the connection ended, and failing it would free its key for a second
    // print.
    auto written = co_await write_paced(connection, stream, chunk_pause);
    if (!written) {
        const auto acknowledged = connection.acknowledged();
        if (!acknowledged || *acknowledged < stream.size()) co_return std::move(written);
        connection.close();
        co_return Result<void>();
    }
    // The printer's own TCP has taken every byte. Writes only fill this
    // machine's send buffer, which holds a whole receipt: without this wait
    // a printer that stopped reading (out of paper, jammed) would leave the
    // ticket there and the copy would count as printed. A reset before the
    // last byte fails the copy at once.
    auto acknowledged = co_await connection.wait_acknowledged(stream.size(), kAcknowledgedPoll);
    ZAVO_CO_TRY(std::move(acknowledged));
    // Close; nothing is ever read.
    connection.close();
    co_return Result<void>();
}

async::Task<Result<void>> send_network(const Target& target, const std::vector<std::uint8_t>& stream,
                                       const NetworkLimits& limits) {
    for (unsigned copy = 0; copy < target.copies; ++copy) {
        // The address rule, checked for every copy.
        const auto address = ZAVO_CO_TRY(policy::printer_addr(target.host, target.port));
        // A fresh time limit per copy; a copy that runs out is abandoned and
        // its connection reset, so the part still queued here can never
        // print after the job has failed (and been printed again).
        auto delivered = co_await async::with_timeout(send_tcp(address, stream, limits.chunk_pause), limits.copy);
        if (!delivered) co_return fail(std::string(kPrinterTimedOut));
        // The first failure ends the job; no copy is retried.
        ZAVO_CO_TRY(std::move(*delivered));
    }
    co_return Result<void>();
}

namespace {

async::Task<Result<void>> open_and_close(policy::PrinterAddr address) {
    auto opened = co_await net::TcpStream::connect(endpoint(address));
    auto connection = ZAVO_CO_TRY(std::move(opened));
    connection.close();
    co_return Result<void>();
}

}  // namespace

async::Task<Result<void>> test_connection(const std::string& host, std::uint16_t port, async::Duration limit) {
    // The address rule; a refused address opens no connection.
    const auto address = ZAVO_CO_TRY(policy::printer_addr(host, port));
    // Connect within the limit, then close without a byte.
    auto connected = co_await async::with_timeout(open_and_close(address), limit);
    if (!connected) co_return fail(std::string(kPrinterTimedOut));
    co_return std::move(*connected);
}

}  // namespace zavo::printing
