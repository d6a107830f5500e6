#pragma once
// One queue of the system's print service as the settings screen sees it,
// with a guess of what kind of printer it is: the screen recommends receipt
// printers and ticks raw mode for them, and keeps virtual ones (PDF, fax,
// /dev/null) out of the way.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::printing {

enum class PrinterClass { Receipt, Other, Virtual };

// "receipt", "other", "virtual".
std::string_view class_name(PrinterClass value);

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

// Maximal runs of Unicode letters and digits, "-" and "/", lower-cased;
// every other character separates words.
std::vector<std::string> words(std::string_view text);

// The guess from the queue's name, driver and device URI; first rule wins.
PrinterClass printer_class(std::string_view name, std::string_view driver, std::string_view port);

}  // namespace zavo::printing
