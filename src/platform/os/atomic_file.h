#pragma once
// Whole-file reads and crash-safe replacement of the application's records
// files. A replaced file holds either its old or its new content after a
// crash or a power cut, never a mix: the new bytes go to a temporary sibling
// that is flushed to disk, renamed over the file, and the directory entry is
// flushed after the rename.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/os_error.h"
#include "platform/result.h"

namespace zavo::os {

// The whole file as bytes; the error text when it cannot be read. Only a
// regular file of at most `max_bytes` is read: anything else in its place
// (a FIFO would block the open for ever, a link to a device would never end)
// counts as unreadable and is named in a WARN line. The open never waits.
Result<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes);

// The same, never through a link: a link in the file's place counts as
// unreadable (a file that a program writes itself, which nobody may point
// elsewhere).
Result<std::string> read_file_itself(const std::filesystem::path& file, std::size_t max_bytes);

// The temporary sibling: the same path with its extension replaced by "tmp"
// ("settings.json" -> "settings.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& file);

// Creates the parent directory and its missing ancestors (mode 0777 before
// the umask); nothing when the path has no parent.
Result<void> create_parent(const std::filesystem::path& file);

// Writes `bytes` to temporary_path(file), creating or truncating it, flushes
// it to disk, renames it over `file` and flushes the directory. The first
// failing step's error text is returned; a temporary file left by a failed
// rename stays where it is. Once the rename is done the file holds the new
// bytes, so a directory that cannot be flushed is only a WARN line and the
// replace counts as done. The parent directory must exist.
Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes);

// Writes `bytes` to the file in place, creating or truncating it. The open
// never waits for a reader of a FIFO in the file's place.
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

// Writes `bytes` to a new file of that name and never touches one that is
// there: false when the name is taken (by a file, a link or anything else).
// A write that fails removes the file it created.
Result<bool> create_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zavo::os
