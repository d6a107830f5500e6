#include "printing/job.h"

#include <fmt/format.h>

#include "config/last_printer.h"
#include "config/printer_key.h"
#include "core/clock.h"
#include "core/log_target.h"
#include "platform/codec/utf8.h"
#include "platform/log.h"
#include "printing/system/submit.h"

namespace zavo::printing {
namespace {

Error error(std::string_view text) { return fail(std::string(text)); }

bool auto_print_on(const Config& config, Kind kind) {
    return kind == Kind::Kitchen ? config.autoPrint : config.autoPrintReceipt;
}

// Silent on a poisoned set: the key then stays, and a repeat ends skipped
// rather than printing twice.
void release_key(PrintingState& state, const std::string& key) {
    if (auto keys = state.in_flight.lock()) keys->erase(key);
}

Result<bool> in_journal(async::Guarded<Journal>& journal, const std::string& key) {
    auto records = journal.lock();
    if (!records) return error(kPrinterBusy);
    return records->contains(key);
}

// The print-once test: true when the key is printed or printing. The
// journal is looked at again once the key is in flight: a job with the same
// key may have recorded it and left the set between the first look and the
// insert, and without the second look this job would print it again.
Result<bool> already_printed(PrintServices& services, const std::string& key) {
    if (ZAVO_TRY(in_journal(services.journal, key))) return true;
    {
        auto keys = services.state.in_flight.lock();
        if (!keys) return error(kPrinterBusy);
        if (!keys->insert(key).second) return true;
    }
    auto recorded = in_journal(services.journal, key);
    if (!recorded || recorded.value()) release_key(services.state, key);
    return recorded;
}

// The queue limit: the value before the addition decides, so two jobs
// cannot both take the twelfth place.
Result<void> take_place(PrintingState& state, const std::optional<std::string>& key) {
    if (state.active_print_jobs.fetch_add(1) < kMaxJobs) return {};
    state.active_print_jobs.fetch_sub(1);
    if (key) {
        auto keys = state.in_flight.lock();
        if (!keys) return error(kPrinterBusy);
        keys->erase(*key);
    }
    return error(kTooMany);
}

// Render, then send while holding the printer's lock; the render lock
// (inside the renderer) is already released, so one job renders while
// another prints.
async::Task<Result<void>> render_and_send(PrintServices& services, std::string html, const Target& target) {
    auto rendered = co_await services.render(std::move(html), dot_width(target.widthMm));
    auto raster = ZAVO_CO_TRY(std::move(rendered));
    auto mutex = ZAVO_CO_TRY(printer_lock(services.state, target));
    auto held = co_await mutex->lock_for(services.state.limits.printer_wait);
    if (!held) co_return error(kQueueTimedOut);
    co_return co_await send(target, std::move(raster), services.state.limits.network);
}

// The key into the journal; a failed save is the job's error although
// the ticket printed (the key stays in memory, so a repeat is skipped).
Result<void> record_key(async::Guarded<Journal>& journal, const std::string& key) {
    auto records = journal.lock();
    if (!records) return error(kPrinterBusy);
    return records->record(key, clock::now_ms());
}

}  // namespace

QueueSlot::~QueueSlot() {
    state_->active_print_jobs.fetch_sub(1);
    if (key_) release_key(*state_, *key_);
}

Result<std::shared_ptr<async::AsyncMutex>> printer_lock(PrintingState& state, const Target& target) {
    auto locks = state.printer_locks.lock();
    if (!locks) return error(kPrinterBusy);
    auto& entry = (*locks)[config::printer_key(target)];
    if (!entry) entry = std::make_shared<async::AsyncMutex>();
    return entry;
}

std::string job_description(Kind kind, const Target& target, bool automatic, bool keyed) {
    const std::string_view mode = !target.host.empty() ? "network" : target.raw ? "system-raw" : "system";
    return fmt::format("kind={} mode={} copies={} auto={} keyed={}", config::kind_name(kind), mode,
                       unsigned{target.copies}, automatic, keyed);
}

async::Task<Result<void>> send(const Target& target, Raster raster, const NetworkLimits& limits) {
    if (target.host.empty()) {
        auto job = send_to_system(target, std::move(raster), check, escpos);
        co_return co_await std::move(job);
    }
    // Encoded once for all copies; a raster that fails the check sends nothing.
    const auto stream = ZAVO_CO_TRY(escpos(raster));
    // Every copy delivered, or the first failure.
    co_return co_await send_network(target, stream, limits);
}

async::Task<Result<PrintOutcome>> print_job(PrintServices services, std::string html, PrintOptions options) {
    // Size on the bytes first, then blank.
    if (html.size() > kMaxHtmlBytes || codec::utf8_trim(html).empty()) co_return error(kInvalidReceipt);
    // The settings.
    const Config config = ZAVO_CO_TRY(config_value(services.config));
    // An automatic job needs its kind's switch; a manual one ignores both.
    if (options.automatic && !auto_print_on(config, options.kind)) co_return error(kAutoPrintOff);
    // The printer for the kind.
    const std::optional<Target> target = config.target(options.kind);
    if (!target) co_return error(kNoPrinter);
    // The key: required for automatic jobs, and always well-formed.
    const std::optional<std::string>& key = options.jobKey;
    if (key ? !journal::valid_key(*key) : options.automatic) co_return error(kInvalidJob);
    // Printed or printing already: nothing to do.
    if (key && ZAVO_CO_TRY(already_printed(services, *key))) co_return PrintOutcome{true};
    // A place in the queue; the slot gives it back on every way out.
    ZAVO_CO_TRY(take_place(services.state, key));
    const QueueSlot slot(services.state, key);
    const std::string description = job_description(options.kind, *target, options.automatic, key.has_value());
    auto printed = co_await render_and_send(services, std::move(html), *target);
    // One result line for every job that reached the render step.
    if (!printed) {
        log::warn(kAppLogTarget, "print failed {}: {}", description, printed.error());
        co_return fail(printed.error());
    }
    log::info(kAppLogTarget, "print ok {}", description);
    if (key) ZAVO_CO_TRY(record_key(services.journal, *key));
    config::remember_printer(services.config, *target);
    co_return PrintOutcome{false};
}

}  // namespace zavo::printing
