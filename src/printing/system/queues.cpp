#include "printing/system/queues.h"

#include "platform/codec/unicode_text.h"
#include "platform/codec/utf8.h"
#include "platform/os/child_process.h"

namespace zavo::printing {
namespace {

// The lines of a tool's output, each without its line break (and a
// carriage return before it).
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

os::ToolRun lpstat(std::string option, std::chrono::milliseconds limit) {
    os::ToolRun run{.program = std::string(kLpstat), .arguments = {std::move(option)}};
    run.time_limit = limit;
    return run;
}

// The output of a listing whose status does not matter; empty when the
// tool could not be started.
Result<std::string> optional_listing(const os::ToolRun& run) {
    Result<os::ToolOutcome> outcome = os::run_tool(run);
    if (!outcome) return std::string();
    if (outcome->timed_out) return fail(std::string(kToolTimedOut));
    return codec::lossy(outcome->out);
}

}  // namespace

SystemPrinter::SystemPrinter(std::string name_, bool is_default, std::string driver_, std::string port_)
    : name(std::move(name_)), isDefault(is_default), driver(std::move(driver_)), port(std::move(port_)) {
    printerClass = printer_class(name, driver, port);
}

nlohmann::ordered_json to_json(const SystemPrinter& printer) {
    return nlohmann::ordered_json{{"name", printer.name},
                                  {"isDefault", printer.isDefault},
                                  {"driver", printer.driver},
                                  {"port", printer.port},
                                  {"class", class_name(printer.printerClass)},
                                  {"lastOk", printer.lastOk}};
}

std::string default_name(std::string_view output) {
    const std::size_t colon = output.rfind(':');
    if (colon != std::string_view::npos) output.remove_prefix(colon + 1);
    return std::string(codec::utf8_trim(output));
}

std::map<std::string, std::string> device_uris(std::string_view output) {
    constexpr std::string_view kLead = "device for ";
    std::map<std::string, std::string> uris;
    for (std::string_view line : lines(output)) {
        line = codec::utf8_trim(line);
        if (!line.starts_with(kLead)) continue;
        line.remove_prefix(kLead.size());
        const std::size_t separator = line.find(": ");
        if (separator == std::string_view::npos) continue;
        uris[std::string(codec::utf8_trim(line.substr(0, separator)))] =
            std::string(codec::utf8_trim(line.substr(separator + 2)));
    }
    return uris;
}

Result<std::vector<SystemPrinter>> system_printers(std::chrono::milliseconds limit) {
    // The queue names; this run alone decides whether there is a listing.
    const os::ToolOutcome names = ZAVO_TRY(os::run_tool(lpstat("-e", limit)));
    if (names.timed_out) return fail(std::string(kToolTimedOut));
    if (!names.succeeded()) return fail(std::string(kUnableToList));
    // The default queue, whatever the tool's status.
    const std::string fallback = default_name(ZAVO_TRY(optional_listing(lpstat("-d", limit))));
    // Device URIs, in the C locale so the line format is the one parsed.
    os::ToolRun devices = lpstat("-v", limit);
    devices.environment = {{"LC_ALL", "C"}};
    const std::map<std::string, std::string> uris = device_uris(ZAVO_TRY(optional_listing(devices)));
    // One record per line, in order, repeats and all.
    std::vector<SystemPrinter> printers;
    const std::string listed = codec::lossy(names.out);
    for (std::string_view line : lines(listed)) {
        const std::string name(codec::utf8_trim(line));
        if (name.empty()) continue;
        const auto uri = uris.find(name);
        printers.emplace_back(name, name == fallback, std::string(), uri == uris.end() ? std::string() : uri->second);
    }
    return printers;
}

Result<void> ensure_installed(const std::string& name, std::chrono::milliseconds limit) {
    // A broken listing lets the print go ahead; a wedged service does not,
    // or the print would wait out the limit a second time.
    Result<std::vector<SystemPrinter>> printers = system_printers(limit);
    if (!printers) {
        if (printers.error() == kToolTimedOut) return fail(printers.error());
        return {};
    }
    // The exact name.
    for (const SystemPrinter& printer : *printers)
        if (printer.name == name) return {};
    return fail(std::string(kPrinterUnavailable));
}

}  // namespace zavo::printing
