#include "printing/receipt_commands.h"

#include <fmt/format.h>

#include "core/args.h"
#include "printing/escpos.h"
#include "printing/printing_state.h"
#include "printing/render.h"

namespace zavo::printing {
namespace {

using nlohmann::json;

std::string caller_label(const platform::Call& call) { return call.window ? call.window->label() : std::string(); }

bool receipt_window(const std::string& label) { return label.starts_with(kReceiptLabelPrefix); }

CommandResult receipt_data(RenderState& state, const std::string& label) {
    // The gate has passed; the label comes after it.
    if (!receipt_window(label)) return fail(std::string(gates::kForbidden));
    // Not consumed: the view may ask again while the job waits.
    auto pending = state.pending_receipt.lock();
    if (!pending) return fail(std::string(kPrinterBusy));
    if (!pending->has_value() || (*pending)->label != label) return fail(std::string(kReceiptExpired));
    return nlohmann::ordered_json{{"html", (*pending)->html}, {"width", (*pending)->width}};
}

// Takes the sending end out of the slot, under the slot's lock, when the
// pending receipt is the caller's and a raster has its width.
Result<async::OneshotSender<ReceiptOutcome>> take_sender(RenderState& state, const std::string& label,
                                                         const FinishReceipt& args) {
    auto pending = state.pending_receipt.lock();
    if (!pending) return fail(std::string(kPrinterBusy));
    if (!pending->has_value() || (*pending)->label != label) return fail(std::string(kReceiptExpired));
    // Nothing is taken, so a later call may still deliver.
    if (!args.error && args.width != (*pending)->width) return fail(std::string(kInvalidDimensions));
    auto& sender = (*pending)->sender;
    if (!sender) return fail(std::string(kAlreadySubmitted));
    async::OneshotSender<ReceiptOutcome> taken = std::move(*sender);
    sender.reset();
    return taken;
}

CommandResult finish_receipt(RenderState& state, const std::string& label, FinishReceipt args) {
    if (!receipt_window(label)) return fail(std::string(gates::kForbidden));
    auto sender = ZAVO_TRY(take_sender(state, label, args));
    // Unlocked; a job that no longer waits drops the value.
    if (args.error)
        (void)sender.send(ReceiptOutcome(std::move(*args.error)));
    else
        (void)sender.send(ReceiptOutcome(Raster{args.width, args.height, std::move(args.pixels)}));
    return nlohmann::ordered_json();
}

// Parameters, not captures: they live in the coroutine frame.
async::Task<CommandResult> finish_task(RenderState& state, std::string label, FinishReceipt args) {
    co_return finish_receipt(state, label, std::move(args));
}

Result<std::string> read_error(const json& value) { return read_string(value); }

// The bridge's fast path has read the pixels already when they are plain
// bytes; anything else is read (and refused) here with the usual texts.
Result<FinishReceipt> read_finish(const platform::Call& call) {
    constexpr std::string_view kName = "finish_receipt";
    const Args args(kName, call.args);
    FinishReceipt read;
    read.width = ZAVO_TRY(args.required<std::uint32_t>("width", read_u32));
    read.height = ZAVO_TRY(args.required<std::uint32_t>("height", read_u32));
    if (call.bytes)
        read.pixels = *call.bytes;
    else
        read.pixels = ZAVO_TRY(args.required<std::vector<std::uint8_t>>("pixels", read_pixels));
    read.error = ZAVO_TRY(args.optional<std::string>("error", read_error));
    return read;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_pixels(const json& value) {
    if (!value.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe_json(value)));
    std::vector<std::uint8_t> pixels;
    pixels.reserve(value.size());
    for (const json& element : value) pixels.push_back(std::uint8_t(ZAVO_TRY(read_unsigned(element, 255, "u8"))));
    return pixels;
}

CommandTable receipt_commands(RenderState& state) {
    return {
        // Gate `local`, then the receipt label.
        sync_command("receipt_data", Gate::Local,
                     [&state](const platform::Call& call) -> Result<SyncBody> {
                         return SyncBody([&state, label = caller_label(call)] { return receipt_data(state, label); });
                     }),
        async_command("finish_receipt", Gate::Local,
                      [&state](const platform::Call& call) -> Result<AsyncBody> {
                          auto args = ZAVO_TRY(read_finish(call));
                          return AsyncBody([&state, label = caller_label(call), args = std::move(args)]() mutable {
                              return finish_task(state, label, std::move(args));
                          });
                      }),
    };
}

}  // namespace zavo::printing
