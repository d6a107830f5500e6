#pragma once
// Every entry below a folder with its content (and run bit), link target or
// "<folder>", to compare a folder before and after an installation.
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace zavo::testing {

inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            out[name] = read_bytes(entry.path()) +
                        ((entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none ? " (x)" : "");
        else
            out[name] = "<folder>";
    }
    return out;
}

}  // namespace zavo::testing
