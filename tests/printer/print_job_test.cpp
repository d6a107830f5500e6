// Print jobs end to end below the page: checks in their order, the
// print-once rule under concurrency, the queue limit, printer locks and the
// bookkeeping after a print, against the fake printer on 10.55.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "fake_printer.h"
#include "print_fixture.h"
#include "printing/escpos.h"

namespace zavo::testing {
namespace {

using namespace std::chrono_literals;
using printing::PrintOptions;

// Size of the stream for the default 576×40 receipt_raster; the fake printer reports this count
// when a whole ticket arrives.
const std::size_t kTicketBytes = printing::escpos_size(576, 40);
constexpr std::string_view kRefused = "Connection refused (os error 111)";

// Reduces an outcome to "printed", "skipped" or the error text, so rows compare plain strings.
std::string outcome_text(const Result<printing::PrintOutcome>& outcome) {
    if (!outcome) return outcome.error();
    return outcome->skipped ? "skipped" : "printed";
}

PrintOptions with_kind(Kind kind, PrintOptions options) {
    options.kind = kind;
    return options;
}

// The first flag sets autoPrint, which gates automatic kitchen jobs, and the second sets
// autoPrintReceipt, which gates automatic receipts.
Config switches(Config config, bool kitchen, bool receipt) {
    config.autoPrint = kitchen;
    config.autoPrintReceipt = receipt;
    return config;
}

// The renderer fails with "rendered": a job that reaches it passed every check.
TEST(PrintJobChecks, RunInTheirOrderBeforeAnythingIsRendered) {
    // 120 bytes is the longest key accepted; one more byte is refused.
    const std::string key120(120, 'k');
    const Config printer = network_printer();
    const Config none;
    struct Row {
        const char* name;
        std::string html;
        PrintOptions options;
        Config config;
        std::string result;
    };
    // The checks run in this order: size and blankness, then the automatic switch, then the
    // printer, then the key. Html up to 2,500,000 bytes passes, and html of only ASCII, no-break
    // or wide spaces is invalid. Manual jobs ignore both switches and may omit the key. A key
    // needs 1 to 120 bytes, the characters in "Order-12.a:b_9" pass, and a space or slash is
    // refused.
    const std::vector<Row> rows = {
        {"2,500,000 bytes", std::string(2'500'000, 'x'), {}, printer, "rendered"},
        {"2,500,001 bytes", std::string(2'500'001, 'x'), {}, printer, "Invalid receipt"},
        {"white space only", " \t\r\n\u00a0\u2003\u3000", {}, printer, "Invalid receipt"},
        {"size before the switch", std::string(2'500'001, 'x'), keyed("a", true), switches(printer, false, false),
         "Invalid receipt"},
        {"auto receipt, its switch off", "<p>1</p>", keyed("a", true), switches(printer, true, false),
         "Auto-print is off on this device"},
        {"auto kitchen, its switch off", "<p>1</p>", with_kind(Kind::Kitchen, keyed("a", true)),
         switches(printer, false, true), "Auto-print is off on this device"},
        {"auto kitchen, its switch on", "<p>1</p>", with_kind(Kind::Kitchen, keyed("a", true)),
         switches(printer, true, false), "rendered"},
        {"manual, both switches off", "<p>1</p>", keyed("a"), switches(printer, false, false), "rendered"},
        {"no printer", "<p>1</p>", {}, none, "Choose a printer in the app settings first"},
        {"printer before key", "<p>1</p>", PrintOptions{.automatic = true}, switches(none, true, true),
         "Choose a printer in the app settings first"},
        {"auto without key", "<p>1</p>", PrintOptions{.automatic = true}, switches(printer, true, true),
         "Invalid print job"},
        {"manual without key", "<p>1</p>", {}, printer, "rendered"},
        {"key of 120 bytes", "<p>1</p>", keyed(key120), printer, "rendered"},
        {"key of 121 bytes", "<p>1</p>", keyed(key120 + "k"), printer, "Invalid print job"},
        {"empty key", "<p>1</p>", keyed(""), printer, "Invalid print job"},
        {"key with a space", "<p>1</p>", keyed("order 1"), printer, "Invalid print job"},
        {"key with a slash", "<p>1</p>", keyed("order/1"), printer, "Invalid print job"},
        {"key of every allowed kind", "<p>1</p>", keyed("Order-12.a:b_9"), printer, "rendered"},
    };
    PrintWorld world;
    // Every render fails with "rendered", so no printer is needed and reaching the renderer proves
    // every check passed.
    FakeRenderer renderer(fail("rendered"));
    for (const Row& row : rows) {
        world.set_config(row.config);
        EXPECT_EQ(outcome_text(world.print(renderer, row.options, row.html)), row.result) << row.name;
        // Neither a refusal nor a failed render may leave a key in flight or a job counted as
        // active.
        EXPECT_TRUE(world.in_flight().empty()) << row.name;
        EXPECT_EQ(world.state_.active_print_jobs.load(), 0u) << row.name;
    }
}

TEST_F(PrintFixture, RenderWidthFollowsThePaper) {
    FakeRenderer renderer(fail("rendered"));
    // 58 mm renders at 384 dots and 80 mm at 576, and 100 mm is also held to 576.
    for (std::uint16_t width_mm : {58, 80, 100}) {
        Config config = network_printer();
        config.receipt.printerWidthMm = width_mm;
        set_config(config);
        (void)print(renderer);
    }
    EXPECT_EQ(renderer.widths(), (std::vector<std::uint16_t>{384, 576, 576}));
}

TEST_F(PrintFixture, TwentyConcurrentCallsOverFiveKeysPrintFiveTickets) {
    FakePrinter printer;
    // The 50 ms render delay keeps the twenty jobs overlapping.
    FakeRenderer renderer(receipt_raster(), 50ms);
    std::vector<Job> jobs;
    // Keys order-0 to order-4 are each used four times (i % 5).
    for (int i = 0; i < 20; ++i) jobs.push_back(start(renderer, keyed("order-" + std::to_string(i % 5))));
    std::map<std::string, int> outcomes;
    for (auto& job : jobs) ++outcomes[outcome_text(job.get())];
    // One job per key prints and the other three skip: 5 printed and 15 skipped.
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"printed", 5}, {"skipped", 15}}));
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(printer.wait_for("closed " + std::to_string(n) + " " + std::to_string(kTicketBytes)));
    EXPECT_EQ(printer.connections(), 5);
    // Skipped jobs never render, so there is one render per key.
    EXPECT_EQ(renderer.calls(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(journal_.lock()->contains("order-" + std::to_string(i)));
    // Printed once means skipped from now on.
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-3"))), "skipped");
    EXPECT_TRUE(in_flight().empty());
    EXPECT_EQ(state_.active_print_jobs.load(), 0u);
}

TEST_F(PrintFixture, AThirteenthJobIsRefusedAndItsKeyStaysFree) {
    FakePrinter printer;
    // Each render takes 1 s, so twelve started jobs stay active together.
    FakeRenderer renderer(receipt_raster(), 1s);
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i) jobs.push_back(start(renderer, keyed("order-" + std::to_string(i))));
    // Polls for up to about 500 ms until all twelve are counted as active.
    for (int wait = 0; wait < 500 && state_.active_print_jobs.load() < 12; ++wait) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(state_.active_print_jobs.load(), 12u);
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-12"))), "Too many receipts are waiting. Check the printer");
    // The limit applies to unkeyed jobs as well.
    EXPECT_EQ(outcome_text(print(renderer, {})), "Too many receipts are waiting. Check the printer");
    EXPECT_EQ(state_.active_print_jobs.load(), 12u);
    EXPECT_EQ(in_flight().count("order-12"), 0u);
    for (auto& job : jobs) EXPECT_EQ(outcome_text(job.get()), "printed");
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-12"))), "printed");
    // Twelve queued jobs plus the later order-12 make thirteen connections.
    EXPECT_EQ(printer.connections(), 13);
}

TEST_F(PrintFixture, AFailedJobFreesItsKey) {
    FakeRenderer renderer;
    {
        // Scoped so the refusing printer is gone before the next fake printer is created.
        FakePrinter refusing("10.55.0.1:9100", {.mode = "refuse"});
        EXPECT_EQ(outcome_text(print(renderer, keyed("order-7"))), kRefused);
    }
    EXPECT_TRUE(in_flight().empty());
    // A failed ticket is not journaled, so the same key prints at the next attempt.
    EXPECT_FALSE(journal_.lock()->contains("order-7"));
    FakePrinter printer;
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-7"))), "printed");
    EXPECT_TRUE(printer.wait_for("closed 1 " + std::to_string(kTicketBytes)));
}

// One job at a time per printer: a second job waits for the lock, and gives
// up when it is not free in time.
TEST_F(PrintFixture, ASecondJobWaitsForThePrinterAndTimesOut) {
    FakePrinter printer("10.55.0.1:9100", {.mode = "stall"});
    // Shortened limits: the first job's copy fails after 2 s, while the second job gives up
    // waiting for the printer lock after 500 ms.
    state_.limits.network.copy = 2s;
    state_.limits.printer_wait = 500ms;
    FakeRenderer renderer(receipt_raster(576, 1'000));
    // The first job holds the printer lock while the stalled printer keeps its connection open.
    auto first = start(renderer, keyed("order-1"));
    ASSERT_TRUE(printer.wait_for("open 1"));
    const auto start_second = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-2"))), "Printer queue timed out");
    EXPECT_GE(std::chrono::steady_clock::now() - start_second, 500ms);
    EXPECT_EQ(outcome_text(first.get()), "Printer timed out");
    // The second job gave up before connecting.
    EXPECT_EQ(printer.connections(), 1);
    EXPECT_TRUE(in_flight().empty());
}

TEST_F(PrintFixture, LastPrinterIsWrittenOnlyWhenItChanges) {
    FakePrinter printer;
    FakePrinter other("10.55.0.1:9101");
    FakeRenderer renderer;
    ASSERT_EQ(outcome_text(print(renderer)), "printed");
    // The printer is remembered as "tcp:host:port".
    EXPECT_EQ(read_bytes(dir_ / "last-printer"), "tcp:10.55.0.1:9100");
    dir_.put("last-printer", "left alone");
    ASSERT_EQ(outcome_text(print(renderer)), "printed");
    // The file is not rewritten while the printer is unchanged, even though its content now
    // differs.
    EXPECT_EQ(read_bytes(dir_ / "last-printer"), "left alone");
    set_config(network_printer("10.55.0.1", 9101));
    ASSERT_EQ(outcome_text(print(renderer)), "printed");
    EXPECT_EQ(read_bytes(dir_ / "last-printer"), "tcp:10.55.0.1:9101");
    EXPECT_EQ(*config_.last_printer.lock(), "tcp:10.55.0.1:9101");
}

// A failed write of "last-printer" never fails the job; memory still moves on.
TEST_F(PrintFixture, UnwritableLastPrinterStillPrints) {
    FakePrinter printer;
    FakeRenderer renderer;
    // A directory at the file's path makes the write fail.
    std::filesystem::create_directory(dir_ / "last-printer");
    EXPECT_EQ(outcome_text(print(renderer)), "printed");
    EXPECT_EQ(*config_.last_printer.lock(), "tcp:10.55.0.1:9100");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "last-printer"));
}

// The ticket printed but the journal could not be saved: the command says
// so, the key still counts as printed for this run, the printer is not
// remembered.
TEST_F(PrintFixture, UnsavedJournalFailsTheJobButKeepsTheKey) {
    FakePrinter printer;
    FakeRenderer renderer;
    dir_.put("file", "");
    // Saving the journal now fails, because a regular file stands where a directory is expected.
    journal_.lock()->path = dir_ / "file" / "print-journal.json";
    const auto outcome = print(renderer, keyed("order-9"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Not a directory (os error 20)");
    // The ticket still reached the printer whole.
    EXPECT_TRUE(printer.wait_for("closed 1 " + std::to_string(kTicketBytes)));
    // The key counts as printed in memory, so the retry skips.
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-9"))), "skipped");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "last-printer"));
}

template <class T>
void poison(async::Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

// A lock left poisoned by a failed holder gives its text, never a crash,
// and leaves the queue as it was.
TEST(PrintJobLocks, PoisonedLocksGiveTheirTexts) {
    struct Row {
        const char* name;
        std::function<void(PrintWorld&)> poison_one;
        std::string result;
    };
    // Poisoned settings give "Settings unavailable", a poisoned journal, in-flight set or printer
    // lock gives "Printer busy", and a poisoned last-printer lock still lets the job print.
    const std::vector<Row> rows = {
        {"settings", [](PrintWorld& w) { poison(w.config_.config); }, "Settings unavailable"},
        {"journal", [](PrintWorld& w) { poison(w.journal_); }, "Printer busy"},
        {"in-flight keys", [](PrintWorld& w) { poison(w.state_.in_flight); }, "Printer busy"},
        {"printer locks", [](PrintWorld& w) { poison(w.state_.printer_locks); }, "Printer busy"},
        {"last printer", [](PrintWorld& w) { poison(w.config_.last_printer); }, "printed"},
    };
    FakePrinter printer;
    for (const Row& row : rows) {
        // A new world for each row, since a poisoned lock stays poisoned.
        PrintWorld world;
        FakeRenderer renderer;
        row.poison_one(world);
        EXPECT_EQ(outcome_text(world.print(renderer, keyed("order-1"))), row.result) << row.name;
        // Every one of these failures hands back the active-job count.
        EXPECT_EQ(world.state_.active_print_jobs.load(), 0u) << row.name;
    }
}

TEST(PrintJobDescription, NamesKindModeCopiesAutoAndKey) {
    struct Row {
        Kind kind;
        Target target;
        bool automatic, keyed;
        std::string text;
    };
    // The mode follows the target: a host gives network, a name with raw gives system-raw, and a
    // name alone gives system.
    const std::vector<Row> rows = {
        {Kind::Kitchen,
         {.host = "192.168.1.50", .port = 9100, .copies = 2},
         true,
         true,
         "kind=Kitchen mode=network copies=2 auto=true keyed=true"},
        {Kind::Receipt,
         {.name = "Office", .raw = true, .copies = 1},
         false,
         false,
         "kind=Receipt mode=system-raw copies=1 auto=false keyed=false"},
        {Kind::Receipt,
         {.name = "Office", .copies = 3},
         false,
         true,
         "kind=Receipt mode=system copies=3 auto=false keyed=true"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(printing::job_description(row.kind, row.target, row.automatic, row.keyed), row.text);
}

// The real limit once (run as the test labelled slow): a stalled printer
// fails the copy 15 s after it began.
class SlowPrinter : public PrintFixture {};

TEST_F(SlowPrinter, StalledCopyFailsFifteenSecondsAfterItBegan) {
    FakePrinter printer("10.55.0.1:9100", {.mode = "stall"});
    // A 576×10,000 raster keeps the copy under way until the limit.
    FakeRenderer renderer(receipt_raster(576, 10'000));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome_text(print(renderer, keyed("order-1"))), "Printer timed out");
    const auto took = std::chrono::steady_clock::now() - began;
    // The copy fails between 15 and 16 s after the job began.
    EXPECT_GE(took, 15s);
    EXPECT_LT(took, 16s);
    EXPECT_TRUE(in_flight().empty());
}

}  // namespace
}  // namespace zavo::testing
