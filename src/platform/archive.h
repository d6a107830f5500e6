#pragma once
// Unpacking a gzip-compressed tar archive held in memory, with libarchive.
// Every entry lies under one top folder whose name is dropped, and nothing
// may land outside the destination folder, even in an archive we signed:
// absolute paths, ".." steps, links that point out of the folder and
// hard links to other places are refused before anything of the entry is
// written.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace zavo::archive {

// Unpacks `gzip_tar` into `destination` (an existing, empty folder),
// dropping the first component of every entry's path. Blocks: run it on the
// blocking pool. Fails with the library's or the system's error text, or
// with a text naming the refused entry.
Result<void> unpack_tar_gz(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& destination);

}  // namespace zavo::archive
