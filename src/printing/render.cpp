#include "printing/render.h"

#include <atomic>
#include <chrono>

#include "platform/main_loop.h"

namespace zavo::printing {
namespace {

constexpr auto kLockWait = std::chrono::seconds(120);
constexpr auto kReceiptWait = std::chrono::seconds(20);

// Process-wide, so that no label is used twice in a run, failed renders included.
std::atomic<std::uint64_t> g_receipt_id{1};

Result<Raster> as_result(std::optional<std::optional<ReceiptOutcome>> waited) {
    if (!waited) return fail(std::string(kReceiptTimedOut));
    if (!*waited) return fail(std::string(kReceiptCancelled));
    if (auto* raster = std::get_if<Raster>(&**waited)) return std::move(*raster);
    return fail(std::get<std::string>(std::move(**waited)));
}

// 5. The window; 6. its answer. A window that cannot be made gives the
// platform's text, without the wait.
Task<Result<Raster>> run_window(platform::Shell& shell, platform::WindowOptions options,
                                OneshotReceiver<ReceiptOutcome> receiver) {
    auto create = platform::on_main_loop(shell, [&shell, options = std::move(options)]() -> Result<void> {
        ZAVO_TRY(shell.create_window(options));
        return {};
    });
    Result<void> created = co_await std::move(create);
    if (!created) co_return fail(created.error());
    auto answer = with_timeout(receiver.receive(), kReceiptWait);
    auto waited = co_await std::move(answer);
    co_return as_result(std::move(waited));
}

// 7. Gone at once and without a close request; the job does not wait for it.
void destroy_window(platform::Shell& shell, const std::string& label) {
    platform::WindowPtr window = shell.window(label);
    if (!window) return;
    shell.post([window] { (void)window->destroy(); });
}

}  // namespace

Task<Result<Raster>> render(platform::Shell& shell, RenderState& state, std::string html, std::uint16_t width) {
    // 1. The render lock, released on every path below.
    auto waiting = state.print_lock.lock_for(kLockWait);
    std::optional<AsyncLock> lock = co_await std::move(waiting);
    if (!lock) co_return fail(std::string(kQueueTimedOut));
    // 2-3.
    auto channel = make_oneshot<ReceiptOutcome>();
    const std::string label = std::string(kReceiptLabelPrefix) + std::to_string(g_receipt_id.fetch_add(1));
    // 4.
    {
        auto pending = state.pending_receipt.lock();
        if (!pending) co_return fail(std::string(kPrinterBusy));
        *pending = PendingReceipt{label, std::move(html), std::move(channel.first), width};
    }
    // 5-6.
    auto window = run_window(shell, state.window_options(label), std::move(channel.second));
    Result<Raster> result = co_await std::move(window);
    // 7.
    destroy_window(shell, label);
    // 8. A raster that did arrive is discarded when the slot was poisoned.
    {
        auto pending = state.pending_receipt.lock();
        if (!pending) co_return fail(std::string(kPrinterBusy));
        pending->reset();
    }
    // 9. The lock goes with this frame.
    co_return result;
}

}  // namespace zavo::printing
