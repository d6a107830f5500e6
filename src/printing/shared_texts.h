#pragma once
// Error texts that both the print job and its render step give.
#include <string_view>

namespace zavo::printing {

inline constexpr std::string_view kPrinterBusy = "Printer busy";
inline constexpr std::string_view kQueueTimedOut = "Printer queue timed out";

}  // namespace zavo::printing
