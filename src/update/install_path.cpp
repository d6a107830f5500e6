/*
 * Finds the folder an update replaces and the program a relaunch starts, both from the running
 * executable's path. installed_folder looks only at the path text. relaunch_program reads
 * Contents/Info.plist from disk and passes its text to bundle_executable, which scans for
 * substrings instead of parsing XML. Whenever the file cannot be read or names nothing usable, the
 * executable itself is returned.
 */
#include "update/install_path.h"

#include "platform/os/atomic_file.h"

namespace zavo::update {
namespace {

// Limit passed to os::read_file for Info.plist: 1 << 20 bytes, that is 1 MiB.
constexpr std::size_t kMaxInfoPlistBytes = std::size_t{1} << 20;

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

}  // namespace

std::optional<std::filesystem::path> installed_folder(const std::filesystem::path& executable) {
    if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
    const std::filesystem::path folder = executable.parent_path();
    // The text may match anywhere in the slash-separated path: for
    // "/Applications/Z.app/Contents/MacOS/z" the folder's grandparent "/Applications/Z.app" is
    // returned.
    if (folder.generic_string().find("Contents/MacOS") != std::string::npos) {
        std::filesystem::path bundle = folder.parent_path().parent_path();
        if (bundle.empty()) return std::nullopt;
        return bundle;
    }
    return folder;
}

std::optional<std::string> bundle_executable(std::string_view plist) {
    constexpr std::string_view kKey = "<key>CFBundleExecutable</key>";
    constexpr std::string_view kOpen = "<string>", kClose = "</string>";
    const std::size_t key = plist.find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    // Only spaces, tabs and line breaks may come between the key and "<string>"; any other element
    // there gives nullopt.
    std::string_view rest = skip_space(plist.substr(key + kKey.size()));
    if (!rest.starts_with(kOpen)) return std::nullopt;
    rest.remove_prefix(kOpen.size());
    const std::size_t end = rest.find(kClose);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view name = rest.substr(0, end);
    // A bare file name of the MacOS folder, nothing that leads elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('<') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

std::filesystem::path relaunch_program(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    // Both folder names are compared exactly, so a path that only contains "Contents/MacOS"
    // further up is left as it is.
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") return executable;
    auto plist = os::read_file(folder.parent_path() / "Info.plist", kMaxInfoPlistBytes);
    if (!plist) return executable;
    auto name = bundle_executable(*plist);
    return name ? folder / *name : executable;
}

}  // namespace zavo::update
