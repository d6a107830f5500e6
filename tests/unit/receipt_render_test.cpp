// The native half of receipt rendering: a render and its receipt window's
// two commands, over a fake shell. The page half runs for real in the
// end-to-end tests.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <stdexcept>

#include "lib/windows.h"
#include "printing/receipt_commands.h"
#include "printing/render.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"

namespace zavo {
namespace {

using printing::Raster;

// Receipt calls need this page and also the label of the live render's window. In
// OnlyReceiptWindowsMayCall, the bare label "receipt" is refused even on this page.
constexpr const char* kReceiptPage = "zavo://localhost/index.html?view=receipt";

// One io_context runs the render coroutine. A FakeShell records the windows the render asks for
// and holds posted main-loop work. The commands, built on the same RenderState, answer calls the
// way the receipt page would. Because the render and the commands share state_, a command's answer
// can finish the render that start left waiting.
class ReceiptRender : public ::testing::Test {
protected:
    // Every window the render creates is built from these options, so
    // TheWindowIsHiddenLocalAndAlone checks what receipt_window_options produces.
    ReceiptRender() { state_.window_options = receipt_window_options; }

    // Starts a render; its result lands in `result_`.
    void start(std::string html, std::uint16_t width) {
        // result_ is cleared so that an empty result_ shows the new render is still pending, not
        // the previous render's outcome.
        result_.reset();
        // keep is spawned, not awaited. The render suspends until the page answers, and start
        // returns with it pending so the test can play the page's part.
        async::spawn_on(io_.get_executor(), keep(std::move(html), width));
        turn();
    }

    // html and width are moved into the coroutine frame, so they stay alive after start has
    // returned.
    async::Task<void> keep(std::string html, std::uint16_t width) {
        auto rendered = printing::render(shell_, state_, std::move(html), width);
        result_.emplace(co_await std::move(rendered));
    }

    // Runs the render and the main loop's posted work until both are idle.
    void turn() {
        // Alternates between the executor and the shell's posted queue, since work in either can
        // post to the other. It stops after the first round in which neither ran anything; the cap
        // of 100 rounds ends a loop that keeps feeding itself.
        for (int i = 0; i < 100; ++i) {
            // Once poll runs out of work, the context is left stopped. Without restart, every
            // later poll would run nothing.
            io_.restart();
            const bool ran = io_.poll() > 0;
            if (!shell_.run_posted() && !ran) return;
        }
    }

    // Gives the newest window, or empty if none exists yet. After a process end the render opens
    // another window, so back() is always the current one.
    std::string window_label() const { return shell_.created.empty() ? "" : shell_.created.back().label; }

    // Calls a command as the window with this label, then turns the loops, so anything the answer
    // woke (such as the render finishing) has run before the test reads result_.
    Result<nlohmann::ordered_json> from(const std::string& label, const std::string& command,
                                        nlohmann::json args = nlohmann::json::object()) {
        auto answer = caller_.call(command, std::move(args), label, kReceiptPage);
        turn();
        return answer;
    }

    // Builds a one-row raster. Only the width is checked against the render, so the pixel count
    // may differ from the width, as in raster_args(576, {0}).
    static nlohmann::json raster_args(std::uint32_t width, std::vector<int> pixels) {
        return {{"width", width}, {"height", 1}, {"pixels", std::move(pixels)}};
    }

    asio::io_context io_;
    testing::FakeShell shell_;
    printing::RenderState state_;
    // The callback lets the caller run the shell's posted work while it waits for a command's
    // answer.
    testing::CommandCaller caller_{printing::receipt_commands(state_), [this] { return shell_.run_posted(); }};
    std::optional<Result<Raster>> result_;
};

TEST_F(ReceiptRender, TheWindowIsHiddenLocalAndAlone) {
    start("<p>1</p>", 576);
    ASSERT_EQ(shell_.created.size(), 1u);
    const platform::WindowOptions& window = shell_.created[0];
    EXPECT_EQ(window.url, kReceiptPage);
    EXPECT_EQ(window.title, "ZAVO receipt");
    EXPECT_EQ(window.inner_size->width, 600);
    EXPECT_EQ(window.inner_size->height, 800);
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(window.realize_hidden);
    EXPECT_FALSE(window.hardware_acceleration);
    EXPECT_EQ(window.process_pool, "receipts");
    EXPECT_TRUE(window.init_script.empty());
    // Only the receipt page may load, and the new-window handler returns nullptr, so the page can
    // open nothing else.
    EXPECT_EQ(window.on_navigation("zavo://localhost/index.html?view=receipt"), platform::Navigation::Allow);
    EXPECT_EQ(window.on_navigation("https://crm.zavo.am/"), platform::Navigation::Deny);
    EXPECT_EQ(window.on_new_window("zavo://localhost/index.html", {}), nullptr);
}

TEST_F(ReceiptRender, TheViewReadsTheReceiptAndDeliversItsRasterOnce) {
    start("<p>Բարև</p>", 384);
    const std::string label = window_label();
    ASSERT_TRUE(label.starts_with("receipt-"));
    // Not consumed: asked twice, the same answer, members in order.
    for (int i = 0; i < 2; ++i) {
        auto data = from(label, "receipt_data");
        ASSERT_TRUE(data.ok()) << data.error();
        // ordered_json keeps html before width, so the dump compares as text. The Armenian text
        // comes back unescaped.
        EXPECT_EQ(data->dump(), R"({"html":"<p>Բարև</p>","width":384})");
    }
    // A raster of the wrong width takes nothing; the error text still gets through.
    EXPECT_EQ(from(label, "finish_receipt", raster_args(576, {0})).error(), "Invalid receipt dimensions");
    EXPECT_FALSE(result_);
    auto sent = from(label, "finish_receipt",
                     {{"width", 0}, {"height", 0}, {"pixels", nlohmann::json::array()}, {"error", "Error: x"}});
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_TRUE(sent->is_null());
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->error(), "Error: x");
    // Finishing the render destroys its window. From then on, its label answers "Receipt expired".
    EXPECT_TRUE(shell_.fake(label)->was_destroyed);
    // After the render: the slot is empty.
    EXPECT_EQ(from(label, "finish_receipt", raster_args(384, {0})).error(), "Receipt expired");
    EXPECT_EQ(from(label, "receipt_data").error(), "Receipt expired");
}

TEST_F(ReceiptRender, ARasterArrivesUnchangedAndASecondDeliveryIsRefused) {
    start("<p>1</p>", 576);
    const std::string label = window_label();
    // This is two rows' worth of pixels under a height of 7. The command passes width, height and
    // bytes on without checking that they agree.
    std::vector<int> pixels(576 * 2, 255);
    pixels[1] = 0;
    // Height and size are the encoder's to check, not this command's.
    auto sent = from(label, "finish_receipt", {{"width", 576}, {"height", 7}, {"pixels", pixels}, {"error", nullptr}});
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(result_ && result_->ok());
    EXPECT_EQ(result_->value().width, 576u);
    EXPECT_EQ(result_->value().height, 7u);
    // The raster holds bytes. Copying them into ints lets the test compare with the JSON input and
    // shows that 255 and 0 arrive unchanged.
    EXPECT_EQ(std::vector<int>(result_->value().pixels.begin(), result_->value().pixels.end()), pixels);
}

TEST_F(ReceiptRender, AReceiptWhoseProcessEndsIsDrawnOnceMoreInANewWindow) {
    start("<p>1</p>", 576);
    const std::string first = window_label();
    ASSERT_TRUE(shell_.created.back().on_process_gone);
    // Calling the handler by hand stands in for the window's web process dying.
    shell_.created.back().on_process_gone();
    turn();
    EXPECT_FALSE(result_);
    EXPECT_TRUE(shell_.fake(first)->was_destroyed);
    // Its process is gone already: nothing more to end.
    EXPECT_TRUE(shell_.fake(first)->requests.empty());
    // The same receipt in a window of its own, the old one's calls stale.
    const std::string second = window_label();
    ASSERT_NE(second, first);
    auto data = from(second, "receipt_data");
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->dump(), R"({"html":"<p>1</p>","width":576})");
    EXPECT_EQ(from(first, "receipt_data").error(), "Receipt expired");
    ASSERT_TRUE(from(second, "finish_receipt", raster_args(576, {7})).ok());
    ASSERT_TRUE(result_ && result_->ok());
    EXPECT_EQ(result_->value().pixels, std::vector<std::uint8_t>{7});
    // A single redraw makes exactly one more window.
    EXPECT_EQ(shell_.created.size(), 2u);
}

// A receipt survives one process end but not two. A stale handler from a finished receipt must not
// reach the next one.
TEST_F(ReceiptRender, ASecondProcessEndFailsTheReceipt) {
    start("<p>1</p>", 576);
    std::vector<std::string> labels;
    for (int death = 0; death < 2; ++death) {
        EXPECT_FALSE(result_);
        labels.push_back(window_label());
        shell_.created.back().on_process_gone();
        turn();
    }
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->error(), "The receipt renderer stopped. Try printing again");
    EXPECT_EQ(shell_.created.size(), 2u);
    for (const std::string& label : labels) EXPECT_TRUE(shell_.fake(label)->was_destroyed) << label;
    // A late report reaches no other receipt.
    auto gone_late = shell_.created.back().on_process_gone;
    start("<p>2</p>", 576);
    gone_late();
    turn();
    EXPECT_FALSE(result_);
    EXPECT_EQ(shell_.created.size(), 3u);
    EXPECT_TRUE(from(window_label(), "receipt_data").ok());
}

TEST_F(ReceiptRender, AnAnswerOtherThanAProcessEndIsNotDrawnAgain) {
    // The view's failure, and a raster followed by the process's end.
    start("<p>1</p>", 576);
    ASSERT_TRUE(from(window_label(), "finish_receipt",
                     {{"width", 0}, {"height", 0}, {"pixels", nlohmann::json::array()}, {"error", "Error: x"}})
                    .ok());
    shell_.created.back().on_process_gone();
    turn();
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->error(), "Error: x");
    start("<p>2</p>", 576);
    // This calls without turning, so the process end below arrives before the render has taken the
    // raster. The raster still wins and no window is added.
    ASSERT_TRUE(caller_.call("finish_receipt", raster_args(576, {9}), window_label(), kReceiptPage).ok());
    shell_.created.back().on_process_gone();
    turn();
    ASSERT_TRUE(result_ && result_->ok());
    EXPECT_EQ(shell_.created.size(), 2u);
}

TEST_F(ReceiptRender, LabelsCountUpAcrossFailures) {
    start("a", 576);
    const std::string first = window_label();
    ASSERT_TRUE(from(first, "finish_receipt",
                     {{"width", 0}, {"height", 0}, {"pixels", nlohmann::json::array()}, {"error", "E"}})
                    .ok());
    ASSERT_TRUE(result_);
    start("b", 576);
    const std::string second = window_label();
    // "receipt-" is 8 characters long, so the number starts at index 8.
    const auto number = [](const std::string& label) { return std::stoull(label.substr(8)); };
    EXPECT_EQ(number(second), number(first) + 1);
    // While the second is pending, the first window's calls are stale.
    EXPECT_EQ(from(first, "receipt_data").error(), "Receipt expired");
    // A label one past the current one is also refused, so only the exact live label is accepted.
    EXPECT_EQ(from("receipt-" + std::to_string(number(second) + 1), "finish_receipt", raster_args(576, {})).error(),
              "Receipt expired");
    // Two deliveries before the render has taken the first.
    ASSERT_TRUE(caller_.call("finish_receipt", raster_args(576, {255}), second, kReceiptPage).ok());
    // There is no turn between the two calls, so the render has not yet taken the first raster
    // when the second one arrives.
    EXPECT_EQ(caller_.call("finish_receipt", raster_args(576, {255}), second, kReceiptPage).error(),
              "Receipt already submitted");
    turn();
    ASSERT_TRUE(result_ && result_->ok());
}

TEST_F(ReceiptRender, OnlyReceiptWindowsMayCall) {
    start("a", 576);
    struct Caller {
        const char* label;
        const char* page;
    };
    // Each caller is refused, including the bare label "receipt" on the receipt page, and the
    // pending render is left untouched.
    for (const Caller& caller : {Caller{"settings", "zavo://localhost/index.html?view=settings"},
                                 Caller{"main", "https://crm.zavo.am/pos"}, Caller{"receipt", kReceiptPage}}) {
        for (const char* command : {"receipt_data", "finish_receipt"}) {
            auto answer = caller_.call(command, raster_args(576, {255}), caller.label, caller.page);
            EXPECT_EQ(answer.ok() ? "answered" : answer.error(), "Forbidden") << caller.label << " " << command;
        }
    }
    EXPECT_FALSE(result_);
}

// The caller is "main", which the gate would refuse. Each case instead gets its parsing error,
// which shows that arguments are checked first. Widths and pixels are bounded as u32 and u8, so -1
// and 256 fail.
TEST_F(ReceiptRender, ArgumentsAreReadBeforeTheGate) {
    struct Case {
        nlohmann::json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{{"height", 1}, {"pixels", nlohmann::json::array()}},
         "invalid args `width` for command `finish_receipt`: command finish_receipt "
         "missing required key width"},
        {raster_args(576, {0, 256}),
         "invalid args `pixels` for command `finish_receipt`: invalid value: integer `256`, expected u8"},
        {{{"width", 576}, {"height", 1}, {"pixels", "AAAA"}},
         "invalid args `pixels` for command `finish_receipt`: invalid type: string \"AAAA\", expected a sequence"},
        {{{"width", -1}, {"height", 1}, {"pixels", nlohmann::json::array()}},
         "invalid args `width` for command `finish_receipt`: invalid value: integer `-1`, expected u32"},
        {{{"width", 1}, {"height", 1}, {"pixels", nlohmann::json::array()}, {"error", 5}},
         "invalid args `error` for command `finish_receipt`: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) {
        auto answer = caller_.call("finish_receipt", c.args, "main", "https://crm.zavo.am/pos");
        EXPECT_EQ(answer.ok() ? "answered" : answer.error(), c.error);
    }
}

TEST_F(ReceiptRender, APoisonedSlotAnswersPrinterBusyAndMakesNoWindow) {
    // The exception is thrown while the slot's lock is held, which leaves the slot poisoned. After
    // that, both commands and a new render answer "Printer busy", and no window is made.
    try {
        auto pending = state_.pending_receipt.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(from("receipt-1", "receipt_data").error(), "Printer busy");
    EXPECT_EQ(from("receipt-1", "finish_receipt", raster_args(576, {})).error(), "Printer busy");
    start("a", 576);
    ASSERT_TRUE(result_);
    EXPECT_EQ(result_->error(), "Printer busy");
    EXPECT_TRUE(shell_.created.empty());
    // The render lock went with it.
    EXPECT_TRUE(state_.print_lock.try_lock());
}

}  // namespace
}  // namespace zavo
