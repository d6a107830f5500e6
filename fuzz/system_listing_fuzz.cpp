// The readers of the print service's listing and the printer classifier.
// Queue names reach the listing from other machines too (shared printers),
// so any bytes must be read without fault: words are non-empty runs without
// separators, device lines give trimmed names and URIs, the default name
// has no colon, and every name, driver and port gets one of the classes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/codec/utf8.h"
#include "printing/system/classify.h"
#include "printing/system/queues.h"

namespace {

bool trimmed(std::string_view text) { return zavo::codec::utf8_trim(text).size() == text.size(); }

// A separator character that can never be part of a word.
bool separator(char c) { return c == ' ' || c == '_' || c == '.' || c == ',' || c == ':' || c == '(' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavo::printing;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const std::string& word : words(bytes)) {
        FUZZ_CHECK(!word.empty());
        for (char c : word) FUZZ_CHECK(!separator(c));
    }
    for (const auto& [name, uri] : device_uris(bytes)) FUZZ_CHECK(trimmed(name) && trimmed(uri));
    FUZZ_CHECK(default_name(bytes).find(':') == std::string::npos);

    // Name, driver and port split at the first two NUL bytes.
    const std::size_t first = bytes.find('\0');
    const std::string_view name = bytes.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : bytes.substr(first + 1);
    const std::size_t second = rest.find('\0');
    const std::string_view driver = rest.substr(0, second);
    const std::string_view port = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    const SystemPrinter printer{std::string(name), false, std::string(driver), std::string(port)};
    FUZZ_CHECK(printer.printerClass == printer_class(name, driver, port));
    FUZZ_CHECK(class_name(printer.printerClass) == "receipt" || class_name(printer.printerClass) == "other" ||
               class_name(printer.printerClass) == "virtual");
    return 0;
}
