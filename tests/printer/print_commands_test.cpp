// print_receipt and print_status as the pages call them: arguments, gates,
// the attempt record of automatic jobs, and what the status tells the page.
#include <gtest/gtest.h>

#include "deployment.h"
#include "fake_printer.h"
#include "print_fixture.h"
#include "printing/escpos.h"
#include "support/command_caller.h"

namespace zavo::testing {
namespace {

using nlohmann::json;

// Flattens a command result into one string so a single EXPECT_EQ covers both outcomes. A success
// becomes its compact JSON dump, such as {"skipped":false}, and a failure becomes its error text,
// such as "Forbidden".
std::string answer_text(const Result<nlohmann::ordered_json>& answer) {
    return answer ? answer->dump() : answer.error();
}

// Drives the printing commands through a CommandCaller, the route the pages use, on top of
// PrintFixture's temporary settings, journal, attempts and runtime.
class PrintCommands : public PrintFixture {
protected:
    Result<nlohmann::ordered_json> call(const std::string& command, json args,
                                        const std::string& page = std::string(deployment::kCrmOrigin) + "/pos") {
        return caller_.call(command, std::move(args), "main", page);
    }
    // Copies the attempt list under its lock, so the test reads a snapshot. The newest record is
    // at the front.
    std::deque<Attempt> attempts() { return attempts_.lock()->list; }

    FakeRenderer renderer_;
    // Built from services(renderer_), so renderer_ must be declared above it, because members are
    // initialised in declaration order.
    CommandCaller caller_{printing::commands(services(renderer_))};
};

TEST_F(PrintCommands, OptionsAreReadStrictly) {
    FakePrinter printer;
    // Every rejected options value is answered with this prefix, followed by the first problem the
    // parser found.
    const std::string prefix = "invalid args `options` for command `print_receipt`: ";
    struct Row {
        const char* name;
        json options;
        std::string answer;
    };
    // Null and an empty object count as no options, and kind, jobKey and label may each be null.
    // "auto" may not be null, and unknown fields, unknown kinds, wrongly typed keys and
    // non-objects are all rejected.
    const std::vector<Row> rows = {
        {"null", nullptr, R"({"skipped":false})"},
        {"empty", json::object(), R"({"skipped":false})"},
        {"null members but auto", {{"kind", nullptr}, {"jobKey", nullptr}, {"label", nullptr}}, R"({"skipped":false})"},
        {"auto null", {{"auto", nullptr}}, prefix + "invalid type: null, expected a boolean"},
        {"other member",
         {{"copies", 2}},
         prefix + "unknown field `copies`, expected one of `kind`, `jobKey`, `auto`, `label`"},
        {"other kind", {{"kind", "bar"}}, prefix + "unknown variant `bar`, expected `receipt` or `kitchen`"},
        {"key of another type", {{"jobKey", 12}}, prefix + "invalid type: integer `12`, expected a string"},
        {"not an object", json::array(), prefix + "invalid type: sequence, expected struct PrintOptions"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(answer_text(call("print_receipt", {{"html", "<p>1</p>"}, {"options", row.options}})), row.answer)
            << row.name;
    // Leaving out "options" entirely behaves like an empty object.
    EXPECT_EQ(answer_text(call("print_receipt", {{"html", "<p>1</p>"}})), R"({"skipped":false})");
    // The same call from a page outside the allowed origins is refused before any printing.
    EXPECT_EQ(answer_text(call("print_receipt", {{"html", "<p>1</p>"}}, "https://example.com/")), "Forbidden");
    // Four connections: the three accepted rows plus the call without options. The rejected rows
    // and the forbidden call never reach the printer.
    EXPECT_EQ(printer.connections(), 4);
    // None of these jobs was automatic, so none leaves an attempt record.
    EXPECT_TRUE(attempts().empty());
}

// Automatic keyed jobs leave one record each; the command still answers
// with the job's own result.
TEST_F(PrintCommands, AutomaticKeyedJobsRecordTheirAttempt) {
    // Both switches are on here. Each variant below changes one thing.
    Config on = network_printer();
    on.autoPrint = on.autoPrintReceipt = true;
    Config receipts_off = on;
    // autoPrint stays on but autoPrintReceipt is off, and the "switch off" row shows that
    // automatic receipts follow autoPrintReceipt.
    receipts_off.autoPrintReceipt = false;
    Config refused = on;
    // Nothing listens on port 9101 in this test, so the connection is refused and the system's
    // text becomes the attempt's detail.
    refused.receipt.printerPort = 9101;
    Config kitchen_without_printer = on;
    // Kitchen printing is enabled but no kitchen printer is set, so kitchen jobs have no printer.
    kitchen_without_printer.kitchen.enabled = true;
    struct Row {
        const char* name;
        Config config;
        json options;
        std::string answer;
        std::optional<Attempt> record;  // at, the time, is not compared
    };
    const auto record = [](std::string key, std::string label, Reason reason, std::string detail = "") {
        return std::optional<Attempt>(Attempt{0, std::move(key), std::move(label), reason, std::move(detail)});
    };
    // Rows run in order, and "again" depends on "printed" having journaled o-1. The label "Table
    // #5 / A" is recorded as "Table#5A", with spaces and the slash dropped. Keyless or badly keyed
    // automatic jobs are refused before any record, and manual keyed jobs record nothing.
    const std::vector<Row> rows = {
        {"printed",
         on,
         {{"auto", true}, {"jobKey", "o-1"}, {"label", "Table #5 / A"}},
         R"({"skipped":false})",
         record("o-1", "Table#5A", Reason::Printed)},
        {"again", on, {{"auto", true}, {"jobKey", "o-1"}}, R"({"skipped":true})", record("o-1", "", Reason::Skipped)},
        {"switch off",
         receipts_off,
         {{"auto", true}, {"jobKey", "o-2"}},
         "Auto-print is off on this device",
         record("o-2", "", Reason::Off)},
        {"no kitchen printer",
         kitchen_without_printer,
         {{"auto", true}, {"jobKey", "o-3"}, {"kind", "kitchen"}},
         "Choose a printer in the app settings first",
         record("o-3", "", Reason::NoPrinter)},
        {"printer refuses",
         refused,
         {{"auto", true}, {"jobKey", "o-4"}},
         "Connection refused (os error 111)",
         record("o-4", "", Reason::Failed, "Connection refused (os error 111)")},
        {"without key", on, {{"auto", true}}, "Invalid print job", std::nullopt},
        {"bad key", on, {{"auto", true}, {"jobKey", "o 5"}}, "Invalid print job", std::nullopt},
        {"manual", on, {{"jobKey", "o-6"}}, R"({"skipped":false})", std::nullopt},
    };
    FakePrinter printer;
    for (const Row& row : rows) {
        set_config(row.config);
        // The list grows across rows, so each row checks only the growth past this count.
        const std::size_t before = attempts().size();
        EXPECT_EQ(answer_text(call("print_receipt", {{"html", "<p>1</p>"}, {"options", row.options}})), row.answer)
            << row.name;
        const std::deque<Attempt> now = attempts();
        if (!row.record) {
            EXPECT_EQ(now.size(), before) << row.name;
            continue;
        }
        ASSERT_EQ(now.size(), before + 1) << row.name;
        Attempt newest = now.front();
        // The time stamp differs on every run, so it is cleared before the whole record is
        // compared.
        newest.at = 0;
        EXPECT_EQ(newest, *row.record) << row.name;
    }
}

// Keyed automatic tickets, each sent twice (a till retries what failed),
// to printers that end the connection with a reset. A ticket the printer
// took whole is printed, journaled and skipped on the retry: on paper once.
// One cut short fails with the system's text, keeps its key free, and the
// retry is sent again.
TEST_F(PrintCommands, APrinterThatResetsPrintsEachKeyedTicketAtMostOnce) {
    const printing::Raster raster = receipt_raster(576, 1'000);  // 18 chunks: a reset halfway cuts it short
    // This exact stream is what a whole ticket sends; it tells full deliveries apart from cut
    // ones.
    const std::vector<std::uint8_t> stream = printing::escpos(raster).value();
    const std::string whole(stream.begin(), stream.end());
    FakeRenderer tall(raster);
    // A separate caller bound to the tall renderer, since caller_ uses the fixture's default
    // raster.
    CommandCaller caller{printing::commands(services(tall))};
    Config on = network_printer();
    // Only the receipt switch is set, which is all automatic receipts need.
    on.autoPrintReceipt = true;
    set_config(on);
    const std::string reset = "Connection reset by peer (os error 104)";
    struct Row {
        const char* mode;
        std::string key;
        std::string answer;
        std::string retry;
        std::vector<std::pair<Reason, std::string>> attempts;  // newest first
        bool journaled;
        int connections;
        int tickets;  // connections that delivered the whole stream
    };
    // At reset-at-cut the printer takes the whole stream before resetting: the job counts as
    // printed, the retry skips, and only one connection is made. At reset-midway both sends fail
    // with the reset text over two connections, none of them whole, and nothing is journaled.
    const std::vector<Row> rows = {
        {"reset-at-cut",
         "o-1",
         R"({"skipped":false})",
         R"({"skipped":true})",
         {{Reason::Skipped, ""}, {Reason::Printed, ""}},
         true,
         1,
         1},
        // The repeated failure leaves no second record (the log drops repeats).
        {"reset-midway", "o-2", reset, reset, {{Reason::Failed, reset}}, false, 2, 0},
    };
    for (const Row& row : rows) {
        // A new printer per row, so connection numbers start at 1 in each row.
        FakePrinter printer("10.55.0.1:9100", {.mode = row.mode});
        const json args = {{"html", "<p>1</p>"}, {"options", {{"auto", true}, {"jobKey", row.key}}}};
        const std::string page = std::string(deployment::kCrmOrigin) + "/pos";
        EXPECT_EQ(answer_text(caller.call("print_receipt", args, "main", page)), row.answer) << row.mode;
        EXPECT_EQ(answer_text(caller.call("print_receipt", args, "main", page)), row.retry) << row.mode;

        // The attempt list is shared across rows, so only this row's key is kept, newest first.
        std::vector<std::pair<Reason, std::string>> recorded;
        for (const Attempt& attempt : attempts())
            if (attempt.key == row.key) recorded.emplace_back(attempt.reason, attempt.detail);
        EXPECT_EQ(recorded, row.attempts) << row.mode;
        EXPECT_EQ(journal_.lock()->contains(row.key), row.journaled) << row.mode;
        // The key is released after a success and after a failure alike.
        EXPECT_TRUE(in_flight().empty()) << row.mode;

        int tickets = 0;
        for (int n = 1; n <= row.connections; ++n) {
            // Waits for each connection to close before reading its bytes, so a delivery still
            // under way is not miscounted.
            ASSERT_TRUE(printer.wait_closed(n)) << row.mode << " connection " << n;
            tickets += printer.bytes(n) == whole ? 1 : 0;
        }
        EXPECT_EQ(printer.connections(), row.connections) << row.mode;
        EXPECT_EQ(tickets, row.tickets) << row.mode;
    }
}

TEST_F(PrintCommands, StatusTellsReadinessWithoutAddresses) {
    // Without any printer both kinds are not ready, and widthMm 80 and copies 1 are the defaults.
    // The device id is the fixture's.
    set_config(Config{});
    EXPECT_EQ(answer_text(call("print_status", json::object())),
              R"({"autoPrint":false,"autoPrintReceipt":false,"autoPrintSince":0,)"
              R"("receipt":{"ready":false,"widthMm":80,"copies":1},"kitchen":{"ready":false,"widthMm":80,"copies":1},)"
              R"("separateKitchen":false,"deviceId":"0123456789abcdef0123456789abcdef"})");
    // The host and port make the receipt printer ready, yet the answer carries no host, port or
    // printer name.
    Config config = network_printer("192.168.1.50", 9100);
    config.receipt.printerWidthMm = 58;
    config.receipt.copies = 2;
    config.kitchen.enabled = true;
    // A named system queue makes the kitchen ready. Its width was not set, so it stays 80.
    config.kitchen.printer.printerName = "Kitchen queue";
    config.kitchen.printer.copies = 3;
    config.autoPrint = true;
    config.autoPrintSince = 1'765'000'000'000;
    set_config(config);
    // The app's own settings page is allowed to read the status.
    const std::string settings_page = "zavo://localhost/index.html?view=settings";
    const auto status = call("print_status", json::object(), settings_page);
    EXPECT_EQ(answer_text(status),
              R"({"autoPrint":true,"autoPrintReceipt":false,"autoPrintSince":1765000000000,)"
              R"("receipt":{"ready":true,"widthMm":58,"copies":2},"kitchen":{"ready":true,"widthMm":80,"copies":3},)"
              R"("separateKitchen":true,"deviceId":"0123456789abcdef0123456789abcdef"})");
    // A foreign page is refused here too.
    EXPECT_EQ(answer_text(call("print_status", json::object(), "https://example.com/")), "Forbidden");
}

}  // namespace
}  // namespace zavo::testing
