#pragma once
// A guess of what kind of printer a queue of the system's print service is,
// from its name, driver and device URI: the settings screen recommends
// receipt printers and ticks raw mode for them, and keeps virtual ones (PDF,
// fax, /dev/null) out of the way.
#include <string>
#include <string_view>
#include <vector>

namespace zavo::printing {

enum class PrinterClass { Receipt, Other, Virtual };

// "receipt", "other", "virtual".
std::string_view class_name(PrinterClass value);

// Maximal runs of Unicode letters and digits, "-" and "/", lower-cased;
// every other character separates words.
std::vector<std::string> words(std::string_view text);

// The guess from the queue's name, driver and device URI; first rule wins.
PrinterClass printer_class(std::string_view name, std::string_view driver, std::string_view port);

}  // namespace zavo::printing
