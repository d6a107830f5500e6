#pragma once
// The file "last-printer": the key of the printer that last printed,
// written after every successful print and read at start-up.
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_state.h"

namespace zavo::config {

inline constexpr std::string_view kLastPrinterFile = "last-printer";

// The file's text, trimmed of Unicode white space and cut to 300 characters;
// empty when the file is missing, unreadable or not UTF-8.
std::string read_last_printer(const std::filesystem::path& path);

// Keeps the target's printer key in memory and in "last-printer" beside the
// settings, writing only when it changed. Never fails.
void remember_printer(ConfigState& config, const Target& target);

}  // namespace zavo::config
