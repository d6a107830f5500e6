#include "printing/system/commands.h"

#include "config/printer_key.h"
#include "platform/async/run_blocking.h"
#include "printing/system/queues.h"

namespace zavo::printing {
namespace {

// The key of the last successful print; a poisoned lock reads as none.
std::string last_printer(ConfigState& config) {
    auto last = config.last_printer.lock();
    return last ? *last : std::string();
}

async::Task<CommandResult> get_printers(ConfigState& config) {
    // The listing as one job on the blocking pool.
    auto job = async::run_blocking([] { return system_printers(); });
    Result<std::vector<SystemPrinter>> listed = co_await std::move(job);
    std::vector<SystemPrinter> printers = ZAVO_CO_TRY(std::move(listed));
    // Marked against the last printer, in the listing's order.
    const std::string last = last_printer(config);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (SystemPrinter& printer : printers) {
        printer.lastOk = config::system_printer_key(printer.name) == last;
        list.push_back(to_json(printer));
    }
    co_return list;
}

}  // namespace

CommandTable system_printer_commands(ConfigState& config) {
    return {
        // The gate is the row's.
        async_command("get_printers", Gate::Local,
                      [&config](const platform::Call&) -> Result<AsyncBody> {
                          return AsyncBody([&config] { return get_printers(config); });
                      }),
    };
}

}  // namespace zavo::printing
