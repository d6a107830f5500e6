/*
 * Starts the fake printer script as a child process and keeps every line it prints, so a test can
 * wait for and inspect its reports. The constructor spawns the script with its standard output
 * piped to a reader thread, then blocks until the "listening" line for its address appears. The
 * reader appends each line to `lines_` under `mutex_` and wakes `changed_`, which the waiting
 * methods use. The destructor stops the child before joining the reader.
 */
#pragma once
// Runs tests/tools/fake_printer.py for one test and follows its report
// lines: "listening ...", "open n", "closed n BYTES".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zavo::testing {

class FakePrinter {
public:
    // Each field becomes a command-line flag of the script; a negative `resume_after` or
    // `reset_after` leaves its flag out, while `max_connections` is always passed.
    struct Options {
        std::string mode = "record";  // record, stall, refuse, reset-at-cut, reset-midway
        int max_connections = 0;
        double resume_after = -1;  // seconds; a stalling printer starts reading
        double reset_after = -1;   // seconds; a stalling printer resets its connections unread
    };

    FakePrinter(const std::string& address, Options options) { start(address, options); }
    explicit FakePrinter(const std::string& address = "10.55.0.1:9100") : FakePrinter(address, Options{}) {}
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;
    // Killing and reaping the child first closes the pipe's last write end, so the reader's fgets
    // reaches end of file and the join below can return.
    ~FakePrinter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    // Waits until the printer reported `line`; false after `limit`.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // A line counts only if it equals `line` exactly, not if it merely begins with it.
        return changed_.wait_for(lock, limit, [&] { return std::count(lines_.begin(), lines_.end(), line) > 0; });
    }

    // The bytes connection n (from 1) delivered, once it has ended; nothing
    // after `limit`.
    std::optional<std::size_t> wait_closed(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const std::string prefix = "closed " + std::to_string(n) + " ";
        std::optional<std::size_t> size;
        std::unique_lock lock(mutex_);
        // Every wake rescans all lines; the prefix ends in a space, so for n = 1 a "closed 12 ..."
        // line does not match, while "closed 1 4096" yields 4096.
        changed_.wait_for(lock, limit, [&] {
            for (const std::string& line : lines_)
                if (line.rfind(prefix, 0) == 0) size = std::stoul(line.substr(prefix.size()));
            return size.has_value();
        });
        return size;
    }

    // Connections accepted so far.
    int connections() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind("open ", 0) == 0; }));
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // The bytes connection n (from 1) delivered.
    std::string bytes(int n) const { return read_bytes(dir_ / ("conn-" + std::to_string(n) + ".bin")); }

private:
    void start(const std::string& address, const Options& options) {
        int out[2];
        // If the pipe cannot be made, no child and no reader are started.
        if (::pipe(out) != 0) return;
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(ZAVO_TESTS_DIR) + "/tools/fake_printer.py",
                                         "serve",
                                         "--listen",
                                         address,
                                         "--out",
                                         dir_.path().string(),
                                         "--mode",
                                         options.mode,
                                         "--max-connections",
                                         std::to_string(options.max_connections)};
        if (options.resume_after >= 0)
            args.insert(args.end(), {"--resume-after", std::to_string(options.resume_after)});
        if (options.reset_after >= 0) args.insert(args.end(), {"--reset-after", std::to_string(options.reset_after)});
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and its copy of the read end
        // is closed, so only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // With `pid_` at -1 the destructor skips kill and waitpid.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has already closed its copy of the write end, so the reader sees end of file
        // once the child exits.
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
        // Waits the default 10 seconds for the script to report its address.
        if (!wait_for("listening " + address)) ADD_FAILURE() << "fake printer did not start on " << address;
    }

    void read_lines(int fd) {
        FILE* stream = ::fdopen(fd, "r");
        char line[256];
        // fgets takes at most 255 characters per call, so a longer report line would be stored as
        // several entries.
        while (stream && std::fgets(line, sizeof line, stream)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(text));
            changed_.notify_all();
        }
        if (stream) std::fclose(stream);
    }

    // Passed to the script as its output directory; `bytes(n)` reads conn-n.bin from it.
    TempDir dir_;
    pid_t pid_ = -1;
    std::thread reader_;
    // `mutex_` guards `lines_`; `changed_` is notified after every appended line.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace zavo::testing
