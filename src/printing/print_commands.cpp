/*
 * Registers three commands: print_receipt, print_status and test_printer. Each prepare step reads
 * and checks the arguments at once and returns a body that owns copies of what it needs, so a bad
 * argument fails the command before any job starts. print_receipt runs print_job and, for an
 * automatic job with a well-formed key, adds an attempt record whose reason comes from the job's
 * result. print_status reads the settings and reports each kind's printer without its address.
 */
#include "printing/print_commands.h"

#include "attempts/attempt_commands.h"
#include "core/args.h"
#include "journal/journal.h"
#include "printing/network.h"

namespace zavo::printing {
namespace {

using nlohmann::ordered_json;

// What the job's result says about an automatic attempt.
std::pair<Reason, std::string> attempt_reason(const Result<PrintOutcome>& result) {
    // The known error texts are matched exactly; any other error becomes Failed with its text
    // passed through clean_detail.
    if (result) return {result->skipped ? Reason::Skipped : Reason::Printed, ""};
    if (result.error() == kAutoPrintOff) return {Reason::Off, ""};
    if (result.error() == kNoPrinter) return {Reason::NoPrinter, ""};
    return {Reason::Failed, attempts::clean_detail(result.error())};
}

ordered_json printer_status(const std::optional<Target>& target) {
    // With no printer for the kind, ready is false and the usual defaults of 80 mm and one copy
    // are reported.
    if (!target) return {{"ready", false}, {"widthMm", 80}, {"copies", 1}};
    return {{"ready", true}, {"widthMm", target->widthMm}, {"copies", unsigned{target->copies}}};
}

async::Task<CommandResult> run_print(PrintServices services, std::string html, PrintOptions options) {
    auto outcome = co_await print_receipt(std::move(services), std::move(html), std::move(options));
    if (!outcome) co_return fail(outcome.error());
    co_return ordered_json{{"skipped", outcome->skipped}};
}

async::Task<CommandResult> run_test(std::string host, std::uint16_t port, async::Duration limit) {
    auto connected = co_await test_connection(host, port, limit);
    if (!connected) co_return fail(connected.error());
    co_return ordered_json();
}

Result<AsyncBody> prepare_print(const PrintServices& services, const platform::Call& call) {
    const Args args("print_receipt", call.args);
    auto html = ZAVO_TRY(args.required<std::string>("html", read_string));
    // A malformed options object returns read_options' reason here, so no job and no attempt
    // record follow.
    auto options = ZAVO_TRY(args.optional<PrintOptions>("options", read_options));
    // A missing or null `options` gives the defaults.
    return AsyncBody([services, html = std::move(html), options = options.value_or(PrintOptions{})]() mutable {
        return run_print(services, std::move(html), std::move(options));
    });
}

Result<AsyncBody> prepare_test(const PrintServices& services, const platform::Call& call) {
    const Args args("test_printer", call.args);
    auto host = ZAVO_TRY(args.required<std::string>("host", read_string));
    auto port = ZAVO_TRY(args.required<std::uint16_t>("port", read_u16));
    // The limit is read when the call is prepared and captured by value, so the body needs no
    // services.
    const async::Duration limit = services.state.limits.network.connect_test;
    return AsyncBody([host = std::move(host), port, limit] { return run_test(host, port, limit); });
}

}  // namespace

// key and label are copied out first because options is moved into print_job. For example,
// auto=true with a malformed key leaves no record and fails with the invalid-job text, and a
// manual keyed job leaves none either.
async::Task<Result<PrintOutcome>> print_receipt(PrintServices services, std::string html, PrintOptions options) {
    // Only an automatic job with a well-formed key leaves a record.
    const bool recorded = options.automatic && options.jobKey && journal::valid_key(*options.jobKey);
    const std::string key = recorded ? *options.jobKey : std::string();
    const std::string label = recorded && options.label ? attempts::clean_label(*options.label) : std::string();
    auto result = co_await print_job(services, std::move(html), std::move(options));
    // The record, then the job's result unchanged.
    if (recorded) {
        auto [reason, detail] = attempt_reason(result);
        // The record is written after the job, whatever its outcome.
        record_attempt(services.attempts, key, label, reason, detail);
    }
    co_return result;
}

Result<ordered_json> print_status(PrintServices& services) {
    // A failed settings read is the command's error.
    const Config config = ZAVO_TRY(config_value(services.config));
    return ordered_json{
        {"autoPrint", config.autoPrint},
        {"autoPrintReceipt", config.autoPrintReceipt},
        {"autoPrintSince", config.autoPrintSince},
        {"receipt", printer_status(config.target(Kind::Receipt))},
        {"kitchen", printer_status(config.target(Kind::Kitchen))},
        {"separateKitchen", config.kitchen.enabled},
        {"deviceId", services.device_id},
    };
}

CommandTable commands(PrintServices services) {
    return {
        async_command("print_receipt", Gate::CrmOrLocal,
                      [services](const platform::Call& call) { return prepare_print(services, call); }),
        sync_command("print_status", Gate::CrmOrLocal,
                     [services](const platform::Call&) -> Result<SyncBody> {
                         // mutable because print_status takes the services by non-const reference.
                         return SyncBody([services]() mutable -> CommandResult { return print_status(services); });
                     }),
        async_command("test_printer", Gate::Local,
                      [services](const platform::Call& call) { return prepare_test(services, call); }),
    };
}

}  // namespace zavo::printing
