#pragma once
// The file system that holds a path: the room left on it, and flushing
// what was written there, for an update that must know it fits and must
// find its files on disk after a power cut.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace zavo::os {

// The bytes a process without privileges may still write on the file
// system that holds `path`.
Result<std::uint64_t> free_bytes(const std::filesystem::path& path);

// A new folder in `root` named by `prefix` and random characters, that only
// this user may enter.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root, std::string_view prefix);

// Flushes everything written to the file system that holds `path`.
Result<void> sync_file_system(const std::filesystem::path& path);

}  // namespace zavo::os
