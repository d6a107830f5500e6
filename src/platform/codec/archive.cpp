#include "platform/codec/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_library.h"

namespace zavo::codec {
namespace {

// clang-format off
#define ZAVO_ARCHIVE_FUNCTIONS(X)        \
    X(archive_entry_copy_hardlink)       \
    X(archive_entry_copy_pathname)       \
    X(archive_entry_filetype)            \
    X(archive_entry_hardlink)            \
    X(archive_entry_pathname)            \
    X(archive_entry_perm)                \
    X(archive_entry_size)                \
    X(archive_entry_symlink)             \
    X(archive_error_string)              \
    X(archive_read_data_block)           \
    X(archive_read_data_skip)            \
    X(archive_read_free)                 \
    X(archive_read_new)                  \
    X(archive_read_next_header)          \
    X(archive_read_open_memory)          \
    X(archive_read_support_filter_gzip)  \
    X(archive_read_support_format_tar)   \
    X(archive_write_close)               \
    X(archive_write_data_block)          \
    X(archive_write_disk_new)            \
    X(archive_write_disk_set_options)    \
    X(archive_write_finish_entry)        \
    X(archive_write_free)                \
    X(archive_write_header)
// clang-format on

struct Archive {
    ZAVO_ARCHIVE_FUNCTIONS(ZAVO_LIBRARY_SLOT)
};

// Opened by the first update that unpacks a package (the ABI these headers
// describe); nullptr when that failed.
const Archive* archive_library() {
    static const std::optional<Archive> bound = platform::load_library<Archive>(
        "libarchive.so.13",
        [](const platform::BoundLibrary& lib, Archive& f) { return true ZAVO_ARCHIVE_FUNCTIONS(ZAVO_LIBRARY_BIND); });
    return bound ? &*bound : nullptr;
}

// Only called once unpack_tar_gz has found the library.
const Archive& la() { return *archive_library(); }

constexpr std::string_view kTooLarge = "refused package that unpacks to more than allowed";

struct ReaderDeleter {
    void operator()(struct archive* a) const { la().archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(struct archive* a) const { la().archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

std::string error_of(struct archive* a) {
    const char* text = la().archive_error_string(a);
    return text ? std::string(text) : std::string("the archive could not be read");
}

// The path below the top folder, as a relative path with no ".." step;
// nullopt for a path that is absolute or climbs. Empty for the top folder.
// The first component goes whatever it is, "." included, as a packer that
// ran in the folder itself writes "./name".
std::optional<std::filesystem::path> below_top(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    std::filesystem::path path(raw);
    if (path.is_absolute()) return std::nullopt;
    std::filesystem::path rest;
    bool first = true;
    for (const auto& part : path) {
        if (part == "..") return std::nullopt;
        if (first) {
            first = false;
            continue;
        }
        if (part.empty() || part == ".") continue;
        rest /= part;
    }
    return rest;
}

// A symbolic link may point only downwards from its own folder: a target
// with a ".." step could climb out through links made before it (a link
// "d/up -> .." and then "esc -> d/up/../.."), so none is taken.
bool link_target_allowed(const char* target) {
    if (target == nullptr || *target == '\0') return false;
    std::filesystem::path to(target);
    if (to.is_absolute()) return false;
    for (const auto& part : to)
        if (part == "..") return false;
    return true;
}

// Devices, FIFOs and sockets have no place in a program folder; setuid and
// setgid bits and modes that anybody may write would open it to others.
// A hard link's own type is whatever the packer wrote: its target was judged.
std::optional<std::string> refused_kind(struct archive_entry* entry, bool hard_link) {
    const auto type = la().archive_entry_filetype(entry);
    if (!hard_link && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return "refused special file in the package";
    const auto mode = la().archive_entry_perm(entry);
    if ((mode & (S_ISUID | S_ISGID)) != 0) return "refused setuid or setgid file in the package";
    if (type != AE_IFLNK && (mode & S_IWOTH) != 0) return "refused file that anybody may write in the package";
    return std::nullopt;
}

// The bounds every entry is held to, in the survey and in the unpacking.
class Bounds {
public:
    Result<void> entry(const std::filesystem::path& rest, const char* name) {
        if (++entries_ > kMaxEntries)
            return fail(fmt::format("refused package with more than {} entries", kMaxEntries));
        if (rest.native().size() > kMaxPathBytes)
            return fail(fmt::format("refused path longer than {} bytes in the package: {}", kMaxPathBytes, name));
        return {};
    }

private:
    std::uint64_t entries_ = 0;
};

Result<Reader> open_reader(std::span<const std::uint8_t> gzip_tar) {
    if (!archive_library()) return fail("the archive library could not start");
    Reader reader(la().archive_read_new());
    if (!reader) return fail("the archive library could not start");
    la().archive_read_support_filter_gzip(reader.get());
    la().archive_read_support_format_tar(reader.get());
    if (la().archive_read_open_memory(reader.get(), gzip_tar.data(), gzip_tar.size()) != ARCHIVE_OK)
        return fail(error_of(reader.get()));
    return reader;
}

Writer disk_writer() {
    Writer writer(la().archive_write_disk_new());
    la().archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    return writer;
}

// Rewrites the entry's paths into the destination; an unsafe entry fails.
Result<bool> place(struct archive_entry* entry, const std::filesystem::path& destination, Bounds& bounds) {
    const char* name = la().archive_entry_pathname(entry);
    auto rest = below_top(name);
    if (!rest) return fail(fmt::format("refused archive entry outside the package: {}", name ? name : ""));
    ZAVO_TRY(bounds.entry(*rest, name));
    const char* hardlink = la().archive_entry_hardlink(entry);
    if (auto refused = refused_kind(entry, hardlink != nullptr)) return fail(fmt::format("{}: {}", *refused, name));
    if (rest->empty()) return false;  // the top folder itself
    if (la().archive_entry_filetype(entry) == AE_IFLNK && !link_target_allowed(la().archive_entry_symlink(entry)))
        return fail(fmt::format("refused link pointing outside the package: {}", name));
    if (hardlink != nullptr) {
        auto target = below_top(hardlink);
        if (!target || target->empty()) return fail(fmt::format("refused link pointing outside the package: {}", name));
        la().archive_entry_copy_hardlink(entry, (destination / *target).c_str());
    }
    la().archive_entry_copy_pathname(entry, (destination / *rest).c_str());
    return true;
}

// Copies the entry's data, counting it against what may still be unpacked.
Result<void> copy_data(struct archive* reader, struct archive* writer, std::uint64_t& left) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = la().archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return fail(error_of(reader));
        if (size > left) return fail(std::string(kTooLarge));
        left -= size;
        if (la().archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return fail(error_of(writer));
    }
}

}  // namespace

bool archive_library_ready() { return archive_library() != nullptr; }

Result<std::uint64_t> unpacked_room(std::span<const std::uint8_t> gzip_tar) {
    constexpr std::uint64_t kBlock = 4096;
    Reader reader = ZAVO_TRY(open_reader(gzip_tar));
    Bounds bounds;
    std::uint64_t content = 0;
    std::uint64_t room = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = la().archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return room;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(error_of(reader.get()));
        const char* name = la().archive_entry_pathname(entry);
        auto rest = below_top(name);
        if (!rest) return fail(fmt::format("refused archive entry outside the package: {}", name ? name : ""));
        ZAVO_TRY(bounds.entry(*rest, name));
        const auto announced = static_cast<std::uint64_t>(std::max<la_int64_t>(la().archive_entry_size(entry), 0));
        if (announced > kMaxUnpackedBytes - content) return fail(std::string(kTooLarge));
        content += announced;
        room += (announced + kBlock - 1) / kBlock * kBlock + kBlock;
        if (la().archive_read_data_skip(reader.get()) != ARCHIVE_OK) return fail(error_of(reader.get()));
    }
}

Result<void> unpack_tar_gz(std::span<const std::uint8_t> gzip_tar, const std::filesystem::path& destination) {
    Reader reader = ZAVO_TRY(open_reader(gzip_tar));
    Writer writer = disk_writer();
    if (!writer) return fail("the archive library could not start");
    // Entries are written by absolute paths below the folder's real path:
    // the writer refuses to pass through a link, so the path it is given
    // must hold none of its own.
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(destination, ec);
    if (ec) return fail(ec.message());
    Bounds bounds;
    std::uint64_t left = kMaxUnpackedBytes;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = la().archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(error_of(reader.get()));
        if (!ZAVO_TRY(place(entry, root, bounds))) continue;
        // The announced size is judged first, then the data as it comes.
        const auto announced = la().archive_entry_size(entry);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > left) return fail(std::string(kTooLarge));
        if (la().archive_write_header(writer.get(), entry) != ARCHIVE_OK) return fail(error_of(writer.get()));
        if (announced > 0) ZAVO_TRY(copy_data(reader.get(), writer.get(), left));
        if (la().archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return fail(error_of(writer.get()));
    }
    if (la().archive_write_close(writer.get()) != ARCHIVE_OK) return fail(error_of(writer.get()));
    return {};
}

}  // namespace zavo::codec
