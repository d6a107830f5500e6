#pragma once
// Per-user directories of the application, named by its reverse-domain
// identifier, after the XDG base directory rules. Nothing is created here.
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace zavo::os {

inline constexpr std::string_view kNoHomeDirectory = "No home directory found";

// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>.
Result<std::filesystem::path> config_dir(std::string_view identifier);

// $XDG_DATA_HOME/<identifier>/logs, else ~/.local/share/<identifier>/logs.
Result<std::filesystem::path> log_dir(std::string_view identifier);

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
Result<std::filesystem::path> cache_dir(std::string_view identifier);

}  // namespace zavo::os
