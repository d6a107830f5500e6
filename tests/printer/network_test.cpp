// Network printers over real sockets, inside the tests' own network
// namespace: the fake printer listens on the private address 10.55.0.1.
#include "printing/network.h"

#include <gtest/gtest.h>

#include <chrono>

#include "deployment.h"
#include "fake_printer.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "print_fixture.h"
#include "printing/escpos.h"
#include "printing/job.h"
#include "printing/print_commands.h"
#include "support/command_caller.h"

namespace zavo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRefused = "Connection refused (os error 111)";
constexpr std::string_view kReset = "Connection reset by peer (os error 104)";

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

Target network_target(std::uint8_t copies = 1, std::string host = "10.55.0.1", std::uint16_t port = 9100) {
    Target target;
    target.host = std::move(host);
    target.port = port;
    target.copies = copies;
    return target;
}

const policy::PrinterAddr kPrinter{{10, 55, 0, 1}, 9100};

class NetworkPrinter : public ::testing::Test {
protected:
    Result<void> send_tcp(std::size_t bytes, async::Duration pause) {
        stream_.assign(bytes, 0x5A);
        return runtime_.block_on(printing::send_tcp(kPrinter, stream_, pause));
    }
    Result<void> send(const Target& target, printing::Raster raster, printing::NetworkLimits limits = {}) {
        return runtime_.block_on(printing::send(target, std::move(raster), limits));
    }

    std::vector<std::uint8_t> stream_;
    async::Runtime runtime_{2, 1};
};

// Chunks of 4,096 bytes, each followed by the pause: a long pause makes the
// count visible in the time taken, with room for a loaded machine.
TEST_F(NetworkPrinter, SendTcpPausesAfterEveryChunkOf4096Bytes) {
    struct Row {
        std::size_t bytes;
        int pauses;
    };
    for (const Row row : {Row{4'096, 1}, Row{4'097, 2}}) {
        FakePrinter printer;
        const auto start = Clock::now();
        const Result<void> sent = send_tcp(row.bytes, 250ms);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_GE(took, row.pauses * 250ms) << row.bytes;
        EXPECT_LT(took, (row.pauses + 1) * 250ms) << row.bytes;
        ASSERT_TRUE(printer.wait_for("closed 1 " + std::to_string(row.bytes)));
        EXPECT_EQ(printer.bytes(1), as_text(stream_));
    }
}

TEST_F(NetworkPrinter, RefusedConnectionGivesTheSystemsText) {
    FakePrinter printer("10.55.0.1:9100", {.mode = "refuse"});
    const Result<void> sent = send_tcp(100, 10ms);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), kRefused);
}

// Each copy on its own connection, the same bytes each time: the stream of
// the raster as the encoder makes it.
TEST_F(NetworkPrinter, ThreeCopiesOpenThreeConnectionsWithIdenticalBytes) {
    FakePrinter printer;
    const printing::Raster raster = receipt_raster(384, 300);
    const Result<void> sent = send(network_target(3), raster);
    ASSERT_TRUE(sent) << sent.error();
    const std::string expected = as_text(printing::escpos(raster).value());
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(printer.wait_for("closed " + std::to_string(n) + " " + std::to_string(expected.size())));
        EXPECT_EQ(printer.bytes(n), expected) << "copy " << n;
    }
    EXPECT_EQ(printer.connections(), 3);
}

TEST_F(NetworkPrinter, ARefusedSecondCopyEndsTheJobAfterTheFirstPrinted) {
    FakePrinter printer("10.55.0.1:9100", {.max_connections = 1});
    const Result<void> sent = send(network_target(3), receipt_raster());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), kRefused);
    EXPECT_TRUE(printer.wait_for("closed 1 " + std::to_string(printing::escpos_size(576, 40))));
    EXPECT_EQ(printer.connections(), 1);
}

// A printer that takes the connection and stops reading: the copy is
// abandoned when its limit runs out, measured from the copy's start. The
// stream (72 KiB, 18 chunks) is written into this machine's buffers well
// within the limit; only the printer's missing acknowledgement holds it.
TEST_F(NetworkPrinter, StalledPrinterTimesOutAtTheCopyLimit) {
    FakePrinter printer("10.55.0.1:9100", {.mode = "stall"});
    const auto start = Clock::now();
    const Result<void> sent = send(network_target(2), receipt_raster(576, 1'000), {.copy = 1s});
    const auto took = Clock::now() - start;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Printer timed out");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(printer.connections(), 1);  // no second copy
}

// The abandoned copy's rest is dropped, not left to reach the printer once
// it reads again: the job has failed and the ticket may be printed again.
TEST_F(NetworkPrinter, AnAbandonedCopyNeverArrivesWhole) {
    FakePrinter printer("10.55.0.1:9100", {.mode = "stall", .resume_after = 1.5});
    const printing::Raster raster = receipt_raster(576, 1'000);
    const Result<void> sent = send(network_target(), raster, {.copy = 1s});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Printer timed out");
    ASSERT_TRUE(printer.wait_for("resumed"));
    for (int wait = 0; wait < 200 && printer.lines().size() < 4; ++wait) std::this_thread::sleep_for(10ms);
    const std::vector<std::string> lines = printer.lines();
    ASSERT_EQ(lines.size(), 4u);  // listening, open 1, resumed, closed 1 BYTES
    const std::size_t arrived = std::stoul(lines[3].substr(std::string("closed 1 ").size()));
    EXPECT_LT(arrived, printing::escpos_size(576, 1'000));
}

// Printers that end the connection with a reset. One that read the whole
// ticket up to its cut command has it on paper, so the copy counts as
// printed and the next copy follows. One that resets halfway, or is switched
// off while the whole stream still waits in the network for it (it fits
// this machine's buffers, so only the missing acknowledgement tells), fails
// the copy at once with the system's text: no second copy, and no wait for
// the copy limit (that would answer "Printer timed out").
TEST_F(NetworkPrinter, APrinterThatResetsIsJudgedByWhatItAcknowledged) {
    const printing::Raster raster = receipt_raster(576, 1'000);  // 18 chunks
    const std::string whole = as_text(printing::escpos(raster).value());
    struct Row {
        const char* name;
        FakePrinter::Options printer;
        std::string result;
        std::vector<std::size_t> arrived;  // bytes per connection
    };
    const std::vector<Row> rows = {
        {"reset at the cut", {.mode = "reset-at-cut"}, "sent", {whole.size(), whole.size()}},
        {"reset midway", {.mode = "reset-midway"}, std::string(kReset), {printing::kChunkBytes}},
        {"switched off unread", {.mode = "stall", .reset_after = 0.5}, std::string(kReset), {0}},
    };
    for (const Row& row : rows) {
        FakePrinter printer("10.55.0.1:9100", row.printer);
        const Result<void> sent = send(network_target(2), raster);
        EXPECT_EQ(sent ? "sent" : sent.error(), row.result) << row.name;
        for (std::size_t n = 1; n <= row.arrived.size(); ++n)
            ASSERT_TRUE(printer.wait_for("closed " + std::to_string(n) + " " + std::to_string(row.arrived[n - 1])))
                << row.name << " connection " << n;
        EXPECT_EQ(printer.connections(), static_cast<int>(row.arrived.size())) << row.name;
        if (row.arrived.front() == whole.size()) {
            EXPECT_EQ(printer.bytes(1), whole) << row.name;
        }
    }
}

// What is refused before any connection is made.
TEST_F(NetworkPrinter, NothingIsSentForABadRasterOrAddress) {
    FakePrinter printer;
    struct Row {
        const char* name;
        Target target;
        printing::Raster raster;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"blank", network_target(), printing::Raster{576, 2, std::vector<std::uint8_t>(1152, 255)}, "Blank receipt"},
        {"wrong width", network_target(), receipt_raster(500, 2), "Invalid receipt dimensions"},
        {"host name", network_target(1, "printer.local"), receipt_raster(), std::string(policy::kNotIpv4)},
        {"loopback", network_target(1, "127.0.0.1"), receipt_raster(), std::string(policy::kNotPrivate)},
        {"port 0", network_target(1, "10.55.0.1", 0), receipt_raster(), std::string(policy::kNotPrivate)},
    };
    for (const Row& row : rows) {
        const Result<void> sent = send(row.target, row.raster);
        ASSERT_FALSE(sent) << row.name;
        EXPECT_EQ(sent.error(), row.error) << row.name;
    }
    EXPECT_EQ(printer.connections(), 0);
}

// test_printer through the command table, as the settings screen calls it.
class TestPrinterCommand : public PrintFixture {
protected:
    Result<nlohmann::ordered_json> test_printer(const std::string& host, int port,
                                                const std::string& label = "settings",
                                                const std::string& page = "zavo://localhost/index.html?view=settings") {
        return caller_.call("test_printer", {{"host", host}, {"port", port}}, label, page);
    }
    FakeRenderer renderer_;
    CommandCaller caller_{printing::commands(services(renderer_))};
};

std::string answer_text(const Result<nlohmann::ordered_json>& answer) {
    return answer ? answer->dump() : answer.error();
}

TEST_F(TestPrinterCommand, OpensOneConnectionAndSendsNothing) {
    FakePrinter printer;
    FakePrinter refusing("10.55.0.1:9101", {.mode = "refuse"});
    struct Row {
        const char* name;
        std::string host;
        int port;
        std::string answer;  // "null" or the error text
    };
    const std::vector<Row> rows = {
        {"listening", "10.55.0.1", 9100, "null"},
        {"host name", "printer.local", 9100, std::string(policy::kNotIpv4)},
        {"public address", "8.8.8.8", 9100, std::string(policy::kNotPrivate)},
        {"port 0", "10.55.0.1", 0, std::string(policy::kNotPrivate)},
        {"refused", "10.55.0.1", 9101, std::string(kRefused)},
    };
    for (const Row& row : rows) EXPECT_EQ(answer_text(test_printer(row.host, row.port)), row.answer) << row.name;
    ASSERT_TRUE(printer.wait_for("closed 1 0"));
    EXPECT_EQ(printer.connections(), 1);
    const auto from_crm = test_printer("10.55.0.1", 9100, "main", std::string(deployment::kCrmOrigin) + "/");
    EXPECT_EQ(answer_text(from_crm), "Forbidden");
    EXPECT_EQ(printer.connections(), 1);
}

// A routed address where nothing answers at all: the real 3-second limit.
TEST_F(TestPrinterCommand, SilentAddressTimesOutAfterThreeSeconds) {
    const auto start = Clock::now();
    EXPECT_EQ(answer_text(test_printer("10.57.0.5", 9100)), "Printer timed out");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace zavo::testing
