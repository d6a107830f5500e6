#include "platform/os/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace zavo::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zavo_platform::file";

Error last_error() { return fail(os_error_text(errno)); }

// Closes the descriptor on every path out of a write.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing reports the last write-back error on some file systems.
    Result<void> close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return last_error();
        return {};
    }

private:
    int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// O_NONBLOCK: a FIFO in the file's place fails the open (ENXIO) instead of
// waiting for a reader; on a regular file it changes nothing.
Result<void> write_with(const fs::path& file, std::string_view bytes, bool sync) {
    Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0) return last_error();
    ZAVO_TRY(write_all(fd.get(), bytes));
    if (sync && ::fsync(fd.get()) != 0) return last_error();
    return fd.close();
}

// A file that is there but not fit to be read; only the log says which.
Error refused(const fs::path& file, const std::string& why) {
    log::warn(kTarget, "{} not read: {}", file.string(), why);
    return fail(why);
}

std::string too_large(std::size_t max_bytes) { return fmt::format("larger than {} bytes", max_bytes); }

// Makes the rename itself durable. File systems that cannot sync a directory
// answer EINVAL; there the rename is as durable as it gets.
Result<void> sync_directory(const fs::path& directory) {
    Descriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
    return fd.close();
}

}  // namespace

namespace {

Result<std::string> read_with(const fs::path& file, std::size_t max_bytes, int flags) {
    // A missing or forbidden file is an ordinary answer and logs nothing.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (fd.get() < 0) return last_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return last_error();
    if (!S_ISREG(info.st_mode)) return refused(file, "not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return refused(file, too_large(max_bytes));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return last_error();
        if (got == 0) break;
        // Still bounded for a file that grows while it is read.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return refused(file, too_large(max_bytes));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& file, std::size_t max_bytes) { return read_with(file, max_bytes, 0); }

Result<std::string> read_file_itself(const fs::path& file, std::size_t max_bytes) {
    return read_with(file, max_bytes, O_NOFOLLOW);
}

fs::path temporary_path(const fs::path& file) {
    fs::path temporary = file;
    temporary.replace_extension("tmp");
    return temporary;
}

Result<void> create_parent(const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

Result<void> replace_file(const fs::path& file, std::string_view bytes) {
    const fs::path temporary = temporary_path(file);
    ZAVO_TRY(write_with(temporary, bytes, /*sync=*/true));
    if (std::rename(temporary.c_str(), file.c_str()) != 0) return last_error();
    // From here the file holds the new bytes and the next start reads them:
    // the replace is done, an unflushed directory entry only makes it less
    // durable. Reporting a failure now would leave callers believing the old
    // content is still in place.
    if (auto synced = sync_directory(file.parent_path()); !synced)
        log::warn(kTarget, "{} replaced, but its directory was not flushed to disk: {}", file.string(), synced.error());
    return {};
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
    return write_with(file, bytes, /*sync=*/false);
}

Result<bool> create_file(const fs::path& file, std::string_view bytes) {
    Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0 && errno == EEXIST) return false;
    if (fd.get() < 0) return last_error();
    Result<void> written = write_all(fd.get(), bytes);
    if (written) written = fd.close();
    if (written) return true;
    ::unlink(file.c_str());  // a partial copy must not pass for a whole one
    return fail(written.error());
}

}  // namespace zavo::os
