#pragma once
// Window operations of the shell: bringing window `main` back, the settings
// window and full screen.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

// These run on the main thread.

// Shows, unminimizes and focuses window `main`; nothing when there is none.
void show_main(platform::Shell& shell);

// Shows and focuses the settings window, creating it when there is none.
Result<void> show_settings(platform::Shell& shell);

// The web-process pool of the receipt windows: one process of their own,
// kept warm between receipts, apart from the CRM page's.
inline constexpr std::string_view kReceiptPool = "receipts";
// When the receipt process is replaced, between receipts: past this size, or
// (where its size cannot be read) after this many receipts.
inline constexpr std::uint64_t kReceiptProcessBoundKib = std::uint64_t{256} * 1024;
inline constexpr std::uint32_t kReceiptProcessWindows = 200;

// A hidden receipt window: only the application's own pages, no pop-ups,
// software painting, in the receipt pool's web process.
platform::WindowOptions receipt_window_options(const std::string& label);

// Toggles full screen of window `main`; the new state. Leaving full screen
// maximizes the window again.
Result<bool> set_fullscreen(platform::Shell& shell);

// Inner size of a new settings window: the primary monitor's work area
// (physical pixels) divided by its scale, less 24, kept within 420-760 by
// 400-880; 760 x 880 without a monitor.
platform::Size settings_window_size(const std::optional<platform::Monitor>& monitor);

}  // namespace zavo
