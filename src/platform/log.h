#pragma once
// The application's one leveled logger. Every record becomes one line
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// written to the log file (size-rotated) and to standard output. Until init()
// runs, records go to standard output only.
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zavo::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Targets of the platform modules whose chatter is held back to WARN.
inline constexpr std::string_view kWindowingTarget = "zavo_platform::window";
inline constexpr std::string_view kWebViewTarget = "zavo_platform::webview";
inline constexpr std::string_view kHttpTarget = "zavo_platform::http";

inline constexpr std::string_view kLogFileName = "zavo-crm.log";

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Options {
    std::uint64_t max_file_bytes = 2'000'000;
    std::size_t keep_rotated = 5;
    Clock clock;            // empty: the system clock; tests inject their own
    bool to_stdout = true;  // tests turn the second target off
};

// Opens (creating the directory) `zavo-crm.log` in log_dir as the first target
// and standard output as the second. If the file cannot be opened, logging
// goes on to standard output and the reason is written there.
void init(const std::filesystem::path& log_dir, const Options& options = {});

// Flushes and closes the file; records go to standard output only again.
void shutdown();

// Records go to standard error only: for a run whose standard output is its
// answer (the version check that an update runs).
void to_standard_error();

// True when a record of this level and target is written: INFO and above,
// WARN and above for targets that are, or lie under, the three targets above.
bool enabled(Level level, std::string_view target);

// One complete line, newline included, with the time in local time (UTC when
// the local offset cannot be determined).
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message);

// Thread-safe. Drops the record when enabled() says no.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
    if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(format, std::forward<A>(args)...));
}

}  // namespace zavo::log
