/*
 * Reads and sets a file's owner through lstat and lchown, so a symbolic link itself is examined,
 * never its target, and tests whether this user owns a folder and may change its entries.
 */
#include "platform/os/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/os_error.h"

namespace zavo::os {

Result<FileOwner> owner_of(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return fail(os_error_text(errno));
    return FileOwner{info.st_uid, info.st_gid};
}

Result<void> set_owner(const std::filesystem::path& file, FileOwner owner) {
    if (::lchown(file.c_str(), owner.uid, owner.gid) != 0) return fail(os_error_text(errno));
    return {};
}

bool own_writable_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // A link to a folder fails the S_ISDIR test above and counts as not ours; adding and removing
    // entries needs both write and search permission.
    return info.st_uid == ::geteuid() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool owned_by_me(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace zavo::os
