/*
 * Queries and flushes the file system under a path, and makes private folders with random names.
 * Each call stands alone, and failures come back as the system's error text.
 */
#include "platform/os/file_system.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/os/os_error.h"
#include "platform/os/process.h"

namespace zavo::os {

Result<std::uint64_t> free_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    // Blocks free to unprivileged processes times the fragment size: 1,000 blocks of 4,096 bytes
    // give 4,096,000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root, std::string_view prefix) {
    namespace fs = std::filesystem;
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    // create_directory returns false with no error when the name is taken, which moves on to a new
    // random name; after 16 taken names it gives up.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<unsigned char, 10> random{};
        random_bytes(random);
        std::string name(prefix);
        for (unsigned char byte : random) name += kChars[byte % kChars.size()];
        const fs::path folder = root / name;
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            // Permissions become owner read, write and search only; if that fails, the folder is
            // removed rather than left open to others.
            fs::permissions(folder, fs::perms::owner_all, ec);
            if (!ec) return folder;
            fs::remove(folder, ec);
            return fail("cannot make the folder " + folder.string() + " private");
        }
        if (ec) return fail(ec.message());
    }
    return fail("cannot make a new folder in " + root.string());
}

Result<void> sync_file_system(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error_text(errno));
    const int synced = ::syncfs(fd);
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return fail(os_error_text(error));
    return {};
}

}  // namespace zavo::os
