#include "platform/os/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zavo::os {
namespace {

namespace fs = std::filesystem;

// A variable counts only when it holds an absolute path; relative values are
// ignored, as the XDG base directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
    // The environment is read, never changed, once threads run.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

Result<fs::path> base_dir(const char* variable, const char* under_home) {
    if (auto base = absolute_env(variable)) return *base;
    if (auto home = home_dir()) return *home / under_home;
    return fail(std::string(kNoHomeDirectory));
}

}  // namespace

Result<fs::path> config_dir(std::string_view identifier) {
    return ZAVO_TRY(base_dir("XDG_CONFIG_HOME", ".config")) / identifier;
}

Result<fs::path> log_dir(std::string_view identifier) {
    return ZAVO_TRY(base_dir("XDG_DATA_HOME", ".local/share")) / identifier / "logs";
}

Result<fs::path> cache_dir(std::string_view identifier) {
    auto base = base_dir("XDG_CACHE_HOME", ".cache");
    if (!base) return fail(base.error());
    return *base / identifier;
}

}  // namespace zavo::os
