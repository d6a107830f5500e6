/*
 * Routes records through one shared setup: write() filters by level and target, takes the time
 * from the setup's clock and hands the record to a single spdlog logger, with the target carried
 * as the record's logger name. LineFormatter turns each record into a line through format_line.
 * The file sink counts bytes and renames the file to a stamped name before it would grow past the
 * limit, pruning old renamed files. The setup sits behind a mutex in a never-destroyed core and is
 * replaced whole by init, shutdown and to_standard_error; before any of them runs, the first write
 * builds a standard-output-only setup.
 */
#include "platform/log.h"

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/os_error.h"

namespace zavo::log {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// A rotated file is named prefix + stamp + suffix, 32 characters in all, and is_rotated_name
// requires exactly that length.
constexpr std::string_view kRotatedPrefix = "zavo-crm_";
constexpr std::string_view kRotatedSuffix = ".log";
// Shape of the date text of a rotated file: 0 stands for a digit.
constexpr std::string_view kStampShape = "0000-00-00_00-00-00";
constexpr std::string_view kOwnTarget = "zavo_platform::log";

// Falls back to UTC when localtime_r fails, so any time still yields filled fields.
std::tm broken_down(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm out{};
    if (!localtime_r(&seconds, &out)) gmtime_r(&seconds, &out);
    return out;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::Trace;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::warn:
            return Level::Warn;
        // err, critical and off all come back as Error.
        default:
            return Level::Error;
    }
}

std::string_view view(spdlog::string_view_t text) { return {text.data(), text.size()}; }
spdlog::string_view_t view(std::string_view text) { return {text.data(), text.size()}; }

// A target matches the module itself or a path below it: "zavo_platform::http::tls" lies under
// "zavo_platform::http", but "zavo_platform::https" does not, because what follows the module must
// start with "::".
bool lies_under(std::string_view target, std::string_view module) {
    return target.starts_with(module) &&
           (target.size() == module.size() || target.substr(module.size()).starts_with("::"));
}

// tm_year counts from 1900 and tm_mon from 0; the fixed-width, zero-padded fields make the names
// sort in time order.
std::string rotation_stamp(TimePoint time) {
    const std::tm t = broken_down(time);
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

// Only names this logger makes count as rotated files, so that pruning never
// deletes a file it did not write.
bool is_rotated_name(std::string_view name) {
    if (name.size() != kRotatedPrefix.size() + kStampShape.size() + kRotatedSuffix.size()) return false;
    if (!name.starts_with(kRotatedPrefix) || !name.ends_with(kRotatedSuffix)) return false;
    const std::string_view stamp = name.substr(kRotatedPrefix.size(), kStampShape.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        // Where the shape has 0 a digit is required; anywhere else the exact separator, '-' or
        // '_', must appear.
        if (kStampShape[i] == '0' ? !digit : stamp[i] != kStampShape[i]) return false;
    }
    return true;
}

// Deletes the oldest rotated files (by their date text) until `keep` remain.
void prune_rotated(const fs::path& dir, std::size_t keep) {
    std::error_code ec;
    std::vector<std::string> names;
    // If the directory cannot be read, ec is set and the loop sees no entries, so nothing is
    // deleted; removal errors are ignored the same way.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (is_rotated_name(name)) names.push_back(std::move(name));
    }
    if (names.size() <= keep) return;
    std::sort(names.begin(), names.end());
    // Sorted names run oldest first; with 7 names and keep 5 the loop removes indices 0 and 1.
    for (std::size_t i = 0; i + keep < names.size(); ++i) fs::remove(dir / names[i], ec);
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line =
            format_line(msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// The log file: size taken at open and counted with every write; rotated
// before a write that would take a non-empty file beyond the limit.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(fs::path dir, const Options& options)
        : dir_(std::move(dir)), path_(dir_ / kLogFileName), options_(options) {}
    ~RotatingFileSink() override { close(); }

    // Returns an error text, or empty when the file is open.
    std::string open_at_start() {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        if (ec) return fmt::format("{}: {}", dir_.string(), ec.message());
        reopen();
        if (!file_) return fmt::format("{}: {}", path_.string(), os::os_error_message(errno));
        // A file already over the limit from an earlier run is rotated before its first new line.
        if (size_ > options_.max_file_bytes) rotate();
        prune_rotated(dir_, options_.keep_rotated);
        return {};
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A file left closed by a failed reopen is tried again on every record.
        if (!file_) reopen();
        // The size_ > 0 test lets a line longer than the limit go into an empty file instead of
        // rotating on every write; with a 2,000,000 limit and 1,999,950 bytes written, an 80-byte
        // line triggers rotation first.
        if (file_ && size_ > 0 && size_ + line.size() > options_.max_file_bytes) rotate();
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);  // a crash must not lose the lines before it
        size_ += line.size();
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    void reopen() {
        close();
        // "e": close-on-exec, so that no web process or other child holds the log.
        file_ = std::fopen(path_.c_str(), "abe");
        std::error_code ec;
        const auto size = fs::file_size(path_, ec);
        // size_ starts from the size on disk, so rotation counts lines from earlier runs; it is 0
        // when the size cannot be read.
        size_ = ec ? 0 : size;
    }

    // If a rename fails the current file stays in use, so no line is lost.
    void rotate() {
        close();
        prune_rotated(dir_, options_.keep_rotated);
        // The injected clock lets tests choose the stamp.
        const TimePoint now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
        const fs::path rotated =
            dir_ / (std::string(kRotatedPrefix) + rotation_stamp(now) + std::string(kRotatedSuffix));
        std::error_code ec;
        // A second rotation within the same second would reuse the name, so the earlier file is
        // moved aside to .bak; that name fails is_rotated_name, so pruning leaves it alone.
        if (fs::exists(rotated, ec)) fs::rename(rotated, fs::path(rotated.string() + ".bak"), ec);
        fs::rename(path_, rotated, ec);
        reopen();
    }

    fs::path dir_;
    fs::path path_;
    Options options_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

class TargetLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;

    // The target travels as the record's logger name, so one logger serves all targets.
    void write_record(TimePoint time, Level level, std::string_view target, std::string_view message) {
        const spdlog::details::log_msg msg(time, spdlog::source_loc{}, view(target), to_spdlog(level), view(message));
        // Goes to the sinks directly rather than through a logging method, so filtering rests on
        // enabled() in write().
        sink_it_(msg);
    }
};

// A Setup is never changed after make_setup; changing where logging goes means installing a new
// one.
struct Setup {
    std::shared_ptr<TargetLogger> logger;
    Clock clock;
};

std::shared_ptr<const Setup> make_setup(std::vector<spdlog::sink_ptr> sinks, Clock clock) {
    // Each record carries its own target as the logger name, so the name given here does not
    // appear in lines.
    auto logger = std::make_shared<TargetLogger>("zavo", sinks.begin(), sinks.end());
    logger->set_formatter(std::make_unique<LineFormatter>());
    return std::make_shared<const Setup>(Setup{std::move(logger), std::move(clock)});
}

std::shared_ptr<const Setup> stdout_only() {
    return make_setup({std::make_shared<spdlog::sinks::stdout_sink_mt>()}, {});
}

struct Core {
    // Guards only reading and swapping the setup pointer; writing happens outside it.
    std::mutex mutex;
    std::shared_ptr<const Setup> setup;
};

// Never destroyed: records written while the process exits still find it.
Core& core() {
    static Core* instance = new Core;
    return *instance;
}

std::shared_ptr<const Setup> current_setup() {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    // Before any install, the first caller builds a standard-output setup.
    if (!c.setup) c.setup = stdout_only();
    return c.setup;
}

void install(std::shared_ptr<const Setup> setup) {
    Core& c = core();
    std::lock_guard lock(c.mutex);
    c.setup = std::move(setup);
}

}  // namespace

bool enabled(Level level, std::string_view target) {
    const bool held_back =
        lies_under(target, kWindowingTarget) || lies_under(target, kWebViewTarget) || lies_under(target, kHttpTarget);
    // Levels are ordered Error < Warn < Info < Debug < Trace, so Debug and Trace are never
    // written, and Info on "zavo_platform::webview" is dropped.
    return level <= (held_back ? Level::Warn : Level::Info);
}

std::string format_line(TimePoint time, Level level, std::string_view target, std::string_view message) {
    const std::tm t = broken_down(time);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    // Holding a copy keeps the logger alive even if another thread installs a new setup during the
    // write.
    const auto setup = current_setup();
    const TimePoint now = setup->clock ? setup->clock() : std::chrono::system_clock::now();
    setup->logger->write_record(now, level, target, message);
}

void init(const std::filesystem::path& log_dir, const Options& options) {
    std::vector<spdlog::sink_ptr> sinks;
    auto file = std::make_shared<RotatingFileSink>(log_dir, options);
    const std::string failure = file->open_at_start();
    // A file that cannot be opened is left out; the remaining sinks still form the setup.
    if (failure.empty()) sinks.push_back(std::move(file));
    if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    install(make_setup(std::move(sinks), options.clock));
    // Logged after install so the reason reaches the new sinks.
    if (!failure.empty()) error(kOwnTarget, "log file unavailable: {}", failure);
}

void shutdown() {
    if (auto setup = current_setup()) setup->logger->flush();
    // Dropping the core's reference lets the file sink close its file once no write still holds
    // the old setup.
    install(stdout_only());
}

void to_standard_error() { install(make_setup({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, {})); }

}  // namespace zavo::log
