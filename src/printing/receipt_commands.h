#pragma once
// The receipt window's two commands: receipt_data hands the pending receipt
// to the receipt view, finish_receipt takes its raster or error text back to
// the waiting render. Only windows labelled "receipt-..." may call them.
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "printing/render_state.h"

namespace zavo::printing {

inline constexpr std::string_view kReceiptExpired = "Receipt expired";
inline constexpr std::string_view kAlreadySubmitted = "Receipt already submitted";

// finish_receipt's arguments.
struct FinishReceipt {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::optional<std::string> error;
};

// The pixels argument: an array of integers 0 to 255.
Result<std::vector<std::uint8_t>> read_pixels(const nlohmann::json& value);

CommandTable receipt_commands(RenderState& state);

}  // namespace zavo::printing
