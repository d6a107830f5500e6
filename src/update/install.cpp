#include "update/install.h"

#include <array>
#include <system_error>

#include "platform/archive.h"
#include "platform/process.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;

// A new folder under `root` named by our prefix and random characters,
// readable by its owner alone.
Result<fs::path> make_temp_folder(const fs::path& root) {
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<unsigned char, 10> random{};
        platform::random_bytes(random);
        std::string name(kTempPrefix);
        for (unsigned char byte : random) name += kChars[byte % kChars.size()];
        std::error_code ec;
        const fs::path folder = root / name;
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, ec);
            return folder;
        }
        if (ec) return fail(ec.message());
    }
    return fail("cannot make a temporary folder");
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool permission_denied(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// The unpacked folder takes the installed folder's permissions, not the
// private ones of a temporary folder.
void copy_permissions(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::perms perms = fs::status(from, ec).permissions();
    if (!ec) fs::permissions(to, perms, ec);
}

void move(const InstallSteps& steps, const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (steps.rename)
        steps.rename(from, to, ec);
    else
        fs::rename(from, to, ec);
}

// Steps 3-6: the installed folder aside, the unpacked one in its place.
Result<void> swap_in(const fs::path& unpacked, const fs::path& backup, const InstallSteps& steps) {
    const fs::path previous = backup / "current_app";
    std::error_code ec;
    move(steps, steps.installed, previous, ec);
    if (ec && permission_denied(ec)) {
        if (!steps.elevated_replace || !steps.elevated_replace(steps.installed, unpacked))
            return fail(std::string(kMoveFailedText));
        return {};
    }
    if (ec) return fail(ec.message());
    move(steps, unpacked, steps.installed, ec);
    if (ec) {
        // Nothing lies at the installed path now: put the previous folder back.
        std::error_code back;
        move(steps, previous, steps.installed, back);
        return fail(ec.message());
    }
    return {};
}

}  // namespace

Result<void> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    // 1. The backup folder, then the unpack folder.
    auto backup = ZAVO_TRY(make_temp_folder(steps.temp_root));
    auto unpacked = make_temp_folder(steps.temp_root);
    if (!unpacked) {
        remove_quietly(backup);
        return fail(unpacked.error());
    }
    // 2. The package, below its top folder.
    if (auto unpack = archive::unpack_tar_gz(package, *unpacked); !unpack) {
        remove_quietly(*unpacked);
        remove_quietly(backup);
        return fail(unpack.error());
    }
    copy_permissions(steps.installed, *unpacked);
    // 3-6. The swap.
    auto swapped = swap_in(*unpacked, backup, steps);
    if (!swapped) {
        remove_quietly(*unpacked);
        // A previous folder that could not be put back stays where it is.
        if (!fs::exists(backup / "current_app")) remove_quietly(backup);
        return swapped;
    }
    // 7. "touch", then 8. the previous folder goes with the backup folder.
    if (steps.touch) steps.touch(steps.installed);
    remove_quietly(backup);
    return {};
}

}  // namespace zavo::update
