#pragma once
// Where the running application is installed and which program a relaunch
// starts. On macOS the installed folder is the ".app" bundle around the
// executable and the new program is named by the bundle's Info.plist; on
// Linux it is the executable's own folder and the program is the same path.
// Both rules are pure functions of the paths, so either can be tested here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::update {

// The folder an update replaces: two levels above the executable's folder
// when its path contains "Contents/MacOS", else the executable's folder.
// nullopt for an empty or folder-less path.
std::optional<std::filesystem::path> installed_folder(const std::filesystem::path& executable);

// The "CFBundleExecutable" string of an Info.plist text, if it has one.
std::optional<std::string> bundle_executable(std::string_view info_plist);

// The program a relaunch starts: inside ".../Contents/MacOS", the name that
// "Contents/Info.plist" gives (read from disk), else `executable` itself.
std::filesystem::path relaunch_program(const std::filesystem::path& executable);

}  // namespace zavo::update
