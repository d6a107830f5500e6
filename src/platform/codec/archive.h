#pragma once
// Unpacking a gzip-compressed tar archive held in memory, with libarchive.
// Every entry lies under one top folder whose name is dropped, and nothing
// may land outside the destination folder, even in an archive we signed:
// absolute paths, ".." steps, links whose target is absolute or holds a
// ".." step and hard links to other places are refused before anything of
// the entry is written. So are entries a program folder has no use for and
// that would be dangerous in one: devices, FIFOs, sockets, setuid and
// setgid bits, and modes anybody may write.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace zavo::codec {

// The bounds of a package the unpacker takes: its entries, the bytes of
// each entry's path below the top folder, and its unpacked content. Lists
// of what a package holds can be sized from them.
inline constexpr std::uint64_t kMaxEntries = 100'000;
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;

// Whether libarchive opens with every function the unpacker uses; the first
// call (this or an unpacking) opens it for the rest of the process.
bool archive_library_ready();

// The room the entries of `gzip_tar` take once unpacked, each rounded up to
// whole blocks of the file system, read from the entries' headers alone.
// Fails as unpack_tar_gz would on a package beyond the bounds, or with the
// library's text when it cannot be read.
Result<std::uint64_t> unpacked_room(std::span<const std::uint8_t> gzip_tar);

// Unpacks `gzip_tar` into `destination` (an existing, empty folder),
// dropping the first component of every entry's path ("./zavo-crm" and
// "top/zavo-crm" both become "zavo-crm"). Blocks: run it on the blocking
// pool. Fails with the library's or the system's error text, or with a
// text naming the refused entry.
Result<void> unpack_tar_gz(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& destination);

}  // namespace zavo::codec
