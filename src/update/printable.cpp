/*
 * Copies text byte by byte, escaping line break, carriage return and tab by name and other bytes
 * below 0x20, and 0x7f, as two hex digits; bytes from 0x80 up pass unchanged.
 */
#include "update/printable.h"

#include <fmt/format.h>

namespace zavo::update {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            out += fmt::format("\\x{:02x}", byte);
        else
            out += c;
    }
    return out;
}

}  // namespace zavo::update
