#include "printing/render.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "core/log_target.h"
#include "platform/async/main_loop.h"
#include "platform/async/timeout.h"
#include "platform/log.h"
#include "platform/os/process_memory.h"
#include "printing/printing_state.h"

namespace zavo::printing {
namespace {

constexpr auto kLockWait = std::chrono::seconds(120);
constexpr auto kReceiptWait = std::chrono::seconds(20);

// Process-wide, so that no label is used twice in a run, failed renders included.
std::atomic<std::uint64_t> g_receipt_id{1};

// What one receipt window gave, and whether its web process ended before
// the view answered.
struct Drawn {
    Result<Raster> result;
    bool renderer_gone = false;
};

Drawn as_drawn(std::optional<std::optional<ReceiptOutcome>> waited) {
    if (!waited) return {fail(std::string(kReceiptTimedOut))};
    if (!*waited) return {fail(std::string(kReceiptCancelled))};
    if (auto* raster = std::get_if<Raster>(&**waited)) return {std::move(*raster)};
    if (auto* text = std::get_if<std::string>(&**waited)) return {fail(std::move(*text))};
    return {fail(std::string(kRendererStopped)), true};
}

// Creates the receipt window and waits for its answer. A window that cannot
// be made gives the platform's text, without the wait.
async::Task<Drawn> run_window(platform::Shell& shell, platform::WindowOptions options,
                              async::OneshotReceiver<ReceiptOutcome> receiver) {
    auto create = async::on_main_loop(shell, [&shell, options = std::move(options)]() -> Result<void> {
        ZAVO_TRY(shell.create_window(options));
        return {};
    });
    Result<void> created = co_await std::move(create);
    if (!created) co_return Drawn{fail(created.error())};
    auto answer = async::with_timeout(receiver.receive(), kReceiptWait);
    auto waited = co_await std::move(answer);
    co_return as_drawn(std::move(waited));
}

// The receipt's web process ended before it answered: the window gives up
// now rather than at its time limit.
void report_gone(RenderState& state, const std::string& label) {
    std::optional<async::OneshotSender<ReceiptOutcome>> sender;
    {
        auto pending = state.pending_receipt.lock();
        if (!pending || !pending->has_value() || (*pending)->label != label) return;
        sender = std::exchange((*pending)->sender, std::nullopt);
    }
    if (sender) (void)sender->send(ReceiptOutcome(RendererGone{}));
}

// Gone at once and without a close request; the job does not wait for it.
// A receipt that ran out of time may still be drawing: its web process is
// ended with it, so that it holds up neither the next receipt nor the pages
// of other windows.
void destroy_window(platform::Shell& shell, const std::string& label, bool still_drawing) {
    platform::WindowPtr window = shell.window(label);
    if (!window) return;
    shell.post([window, still_drawing] {
        if (still_drawing) (void)window->end_web_process();
        (void)window->destroy();
    });
}

// One receipt window, from filling the slot to emptying it. The HTML goes
// into the slot and comes back out of it, for a window after this one.
async::Task<Drawn> draw_in_window(platform::Shell& shell, RenderState& state, std::string& html, std::uint16_t width) {
    auto channel = async::make_oneshot<ReceiptOutcome>();
    const std::string label = std::string(kReceiptLabelPrefix) + std::to_string(g_receipt_id.fetch_add(1));
    {
        auto pending = state.pending_receipt.lock();
        if (!pending) co_return Drawn{fail(std::string(kPrinterBusy))};
        *pending = PendingReceipt{label, std::move(html), std::move(channel.first), width};
    }
    platform::WindowOptions options = state.window_options(label);
    options.on_process_gone = [&state, label] { report_gone(state, label); };
    auto window = run_window(shell, std::move(options), std::move(channel.second));
    Drawn drawn = co_await std::move(window);
    destroy_window(shell, label, !drawn.result && drawn.result.error() == kReceiptTimedOut);
    // A raster that did arrive is discarded when the slot was poisoned.
    auto pending = state.pending_receipt.lock();
    if (!pending) co_return Drawn{fail(std::string(kPrinterBusy))};
    if (pending->has_value()) html = std::move((*pending)->html);
    pending->reset();
    co_return drawn;
}

}  // namespace

async::Task<Result<Raster>> render(platform::Shell& shell, RenderState& state, std::string html, std::uint16_t width) {
    // The render lock, released on every path below.
    auto waiting = state.print_lock.lock_for(kLockWait);
    std::optional<async::AsyncLock> lock = co_await std::move(waiting);
    if (!lock) co_return fail(std::string(kQueueTimedOut));
    auto first = draw_in_window(shell, state, html, width);
    Drawn drawn = co_await std::move(first);
    // Nothing reached the printer: a process that died under the window
    // (killed, or dead before the window joined it) costs one more window,
    // in a fresh process. Only a second death fails the receipt.
    if (drawn.renderer_gone) {
        log::warn(kAppLogTarget, "receipt renderer stopped before the receipt was drawn; drawing it again");
        auto again = draw_in_window(shell, state, html, width);
        drawn = co_await std::move(again);
    }
    // The raster travelled as a message of up to 23 MB through buffers that
    // are free now.
    os::release_free_heap();
    // The lock goes with this frame.
    co_return std::move(drawn.result);
}

Renderer receipt_renderer(platform::Shell& shell, RenderState& state) {
    return [&shell, &state](std::string html, std::uint16_t width) {
        return render(shell, state, std::move(html), width);
    };
}

}  // namespace zavo::printing
