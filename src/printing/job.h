#pragma once
// Print jobs: one piece of receipt HTML to the printer that the settings
// choose for its kind, at most once per job key on this device. The checks
// run in a fixed order; then the job takes a queue slot, renders, takes the
// printer's lock, sends, and on success records the key and the printer.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "attempts/attempts.h"
#include "config/config.h"
#include "config/config_state.h"
#include "journal/journal.h"
#include "platform/async/guarded.h"
#include "platform/async/mutex.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "printing/escpos.h"
#include "printing/network.h"
#include "printing/printing_state.h"

namespace zavo::printing {

// Draws receipt HTML at a dot width (384 or 576) into a grey raster.
using Renderer = std::function<async::Task<Result<Raster>>(std::string html, std::uint16_t width)>;

inline constexpr std::string_view kInvalidReceipt = "Invalid receipt";
inline constexpr std::string_view kAutoPrintOff = "Auto-print is off on this device";
inline constexpr std::string_view kNoPrinter = "Choose a printer in the app settings first";
inline constexpr std::string_view kInvalidJob = "Invalid print job";
inline constexpr std::string_view kTooMany = "Too many receipts are waiting. Check the printer";
inline constexpr std::size_t kMaxHtmlBytes = 2'500'000;
inline constexpr std::size_t kMaxJobs = 12;

// The argument `options` of print_receipt.
struct PrintOptions {
    Kind kind = Kind::Receipt;
    std::optional<std::string> jobKey;
    bool automatic = false;  // "auto"
    std::optional<std::string> label;
};

// Strict: an object of the four members, null for a member other than
// `auto` being its absence; anything else fails with the reader's reason.
Result<PrintOptions> read_options(const nlohmann::json& value);

struct PrintOutcome {
    bool skipped = false;  // the key was printed or is printing; nothing printed now
};

// What a job reaches of the application. Copied into every job; the
// referenced parts outlive all jobs.
struct PrintServices {
    ConfigState& config;
    async::Guarded<Journal>& journal;
    async::Guarded<Attempts>& attempts;
    const std::string& device_id;
    PrintingState& state;
    Renderer render;
};

// One accepted job: counted in active_print_jobs, its key (if any) in the
// in-flight set. Destroying it undoes both, on every way out of the job.
class QueueSlot {
public:
    QueueSlot(PrintingState& state, std::optional<std::string> key) : state_(&state), key_(std::move(key)) {}
    QueueSlot(const QueueSlot&) = delete;
    QueueSlot& operator=(const QueueSlot&) = delete;
    ~QueueSlot();

private:
    PrintingState* state_;
    std::optional<std::string> key_;
};

// The printer's async mutex, made on first use; "Printer busy" when the map's
// lock was left poisoned.
Result<std::shared_ptr<async::AsyncMutex>> printer_lock(PrintingState& state, const Target& target);

// "kind=Kitchen mode=network copies=2 auto=true keyed=true"
std::string job_description(Kind kind, const Target& target, bool automatic, bool keyed);

// The job; its error texts are the command's.
async::Task<Result<PrintOutcome>> print_job(PrintServices services, std::string html, PrintOptions options);

// The send step, run while the job holds the printer's lock. A target with
// a host: the ESC/POS stream, encoded once, to every copy over TCP. Without
// a host: a queue of the system's print service.
async::Task<Result<void>> send(const Target& target, Raster raster, const NetworkLimits& limits);

}  // namespace zavo::printing
