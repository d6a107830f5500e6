/*
 * Builds the names that identify one printer and the dot width its paper allows.
 */
#include "printing/printer_key.h"

namespace zavo::printing {

std::string printer_key(const Target& target) {
    if (!target.host.empty()) return "tcp:" + target.host + ":" + std::to_string(target.port);
    return "system:" + target.name;
}

// Any other width, 80 mm included, gives 576 dots.
std::uint16_t dot_width(const Target& target) { return target.widthMm == 58 ? 384 : 576; }

}  // namespace zavo::printing
