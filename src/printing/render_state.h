#pragma once
// What a print job's render and its receipt window share: the render lock and
// the one receipt being rendered.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/async/guarded.h"
#include "platform/async/mutex.h"
#include "platform/async/oneshot.h"
#include "platform/shell.h"
#include "printing/escpos.h"

namespace zavo::printing {

// The receipt window's web process ended before the view handed anything
// back: nothing of the receipt reached the job.
struct RendererGone {};

// What the receipt view hands back: the raster, or the text of its failure.
using ReceiptOutcome = std::variant<Raster, std::string, RendererGone>;

// Joins a render and its receipt window. Only the holder of the render lock
// fills or empties the slot, so there is at most one.
struct PendingReceipt {
    std::string label;  // "receipt-" + n
    std::string html;
    // Present until finish_receipt takes it; dropped unsent, the render reads
    // the receipt as cancelled.
    std::optional<async::OneshotSender<ReceiptOutcome>> sender;
    std::uint16_t width = 0;  // dots, 384 or 576
};

struct RenderState {
    // Held for a whole render, across every job: one receipt window at a time.
    async::AsyncMutex print_lock;
    // Never held across a wait.
    async::Guarded<std::optional<PendingReceipt>> pending_receipt;
    // The options of the receipt window with this label. The application
    // sets it: the window's navigation rules are its own.
    std::function<platform::WindowOptions(const std::string& label)> window_options;
};

}  // namespace zavo::printing
