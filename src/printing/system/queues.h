#pragma once
// The queues of the system's print service, read with lpstat. Every call
// asks the service afresh; nothing is cached. The listing's functions block
// while the tools run: call them on the blocking pool only.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "printing/system/classify.h"

namespace zavo::printing {

inline constexpr std::string_view kLpstat = "/usr/bin/lpstat";
inline constexpr std::string_view kUnableToList = "Unable to list system printers";
inline constexpr std::string_view kPrinterUnavailable = "Printer is unavailable";
// A print service that stops answering would otherwise hold a print job,
// and the printer's lock with it, for as long as it hangs.
inline constexpr std::chrono::milliseconds kToolLimit{60'000};
inline constexpr std::string_view kToolTimedOut = "System printer did not answer in time";

// One queue as the settings screen sees it.
struct SystemPrinter {
    // The class is computed here, once; lastOk starts false.
    SystemPrinter(std::string name, bool is_default, std::string driver, std::string port);

    std::string name;
    bool isDefault = false;
    std::string driver;  // empty on this platform, still part of the classified text
    std::string port;    // the device URI as the listing gives it
    PrinterClass printerClass = PrinterClass::Other;
    bool lastOk = false;
};

// The compact form: name, isDefault, driver, port, class, lastOk.
nlohmann::ordered_json to_json(const SystemPrinter& printer);

// The queues in the order "lpstat -e" gives them, each with its default
// flag and device URI. Fails when "lpstat -e" cannot be started (the
// system's text), does not exit with 0 ("Unable to list system printers"),
// or any of the three runs outlives `limit` ("System printer did not answer
// in time").
Result<std::vector<SystemPrinter>> system_printers(std::chrono::milliseconds limit = kToolLimit);

// Succeeds when `name` is a listed queue, or when the listing fails for a
// reason other than a time-out: an unreadable listing never blocks printing.
// Else "Printer is unavailable".
Result<void> ensure_installed(const std::string& name, std::chrono::milliseconds limit = kToolLimit);

// What "lpstat -d" printed, reduced to the queue name after its last ":".
std::string default_name(std::string_view output);

// Queue name -> device URI from the "device for NAME: URI" lines of
// "lpstat -v"; a later line for a name wins.
std::map<std::string, std::string> device_uris(std::string_view output);

}  // namespace zavo::printing
