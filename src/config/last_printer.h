#pragma once
// The file "last-printer": the name of the printer that last printed,
// written by the print path and read at start-up.
#include <filesystem>
#include <string>

namespace zavo::config {

// The file's text, trimmed of Unicode white space and cut to 300 characters;
// empty when the file is missing, unreadable or not UTF-8.
std::string read_last_printer(const std::filesystem::path& path);

}  // namespace zavo::config
