#pragma once
// Names for one printer and its paper, shared by the job, the system
// printers' listing and discovery.
#include <cstdint>
#include <string>

#include "config/config.h"

namespace zavo::printing {

// "tcp:<host>:<port>" for a network printer, "system:<name>" for a queue of
// the system's print service. Keys the per-printer locks and "last-printer".
std::string printer_key(const Target& target);

// Dots per row: 384 on 58 mm paper, 576 on anything else.
std::uint16_t dot_width(const Target& target);

}  // namespace zavo::printing
