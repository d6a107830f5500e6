#pragma once
// The render step of a print job: the receipt HTML drawn as a grey raster by
// the receipt view in a hidden receipt window made for this one receipt.
#include <cstdint>
#include <string>

#include "platform/async/task.h"
#include "platform/result.h"
#include "platform/shell.h"
#include "printing/escpos.h"
#include "printing/job.h"
#include "printing/render_state.h"

namespace zavo::printing {

inline constexpr std::string_view kReceiptLabelPrefix = "receipt-";
inline constexpr std::string_view kReceiptTimedOut = "Receipt timed out. Check the printer before retrying";
inline constexpr std::string_view kReceiptCancelled = "Receipt was cancelled";
inline constexpr std::string_view kRendererStopped = "The receipt renderer stopped. Try printing again";

// Waits for the render lock (120 s at most) and holds it throughout; makes
// the window "receipt-<n>" (n from a process-wide counter starting at 1,
// never reused) and waits 20 s at most for its raster or error text. A
// render that runs out of time ends its web process too, so that nothing of
// it holds up the next. A window whose process ends before the view answered
// gives up at once and the receipt is drawn once more in a new window (a
// fresh process); a second such end fails with kRendererStopped. Every path
// destroys the windows, empties the slot and releases the lock.
async::Task<Result<Raster>> render(platform::Shell& shell, RenderState& state, std::string html, std::uint16_t width);

// The print jobs' renderer: render() in hidden receipt windows of `shell`.
// The shell and the state outlive every job.
Renderer receipt_renderer(platform::Shell& shell, RenderState& state);

}  // namespace zavo::printing
