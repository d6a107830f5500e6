#pragma once
// Who owns a file and whether this process may change a folder: what an
// update needs to keep the owner of the files it replaces and to know when
// it must ask for an administrator.
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace zavo::os {

struct FileOwner {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The owner of the file itself (a link is not followed).
Result<FileOwner> owner_of(const std::filesystem::path& file);

// Gives the file itself (a link is not followed) to `owner`.
Result<void> set_owner(const std::filesystem::path& file, FileOwner owner);

// Whether this process may add and remove entries in `folder` and owns it.
bool own_writable_folder(const std::filesystem::path& folder);

// Whether the file itself belongs to this process's user.
bool owned_by_me(const std::filesystem::path& file);

}  // namespace zavo::os
