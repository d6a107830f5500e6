#pragma once
// The private print service that tests/cups/private_cups.py starts around
// these tests: its queues, the documents its capture backend kept, and the
// socket of a service that never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "printing/escpos.h"

namespace zavo::testing {

inline std::filesystem::path service_root() {
    const char* root = std::getenv("ZAVO_CUPS_ROOT");
    if (root == nullptr) throw std::runtime_error("run these tests through tests/cups/private_cups.py");
    return root;
}

// Where the capture backend of queue XP-80C keeps each job's document.
inline std::filesystem::path xp_jobs() { return service_root() / "captured" / "xp"; }

// Runs one of the service's administration tools; the test fails on an error.
inline void admin(const std::string& tool, std::vector<std::string> arguments) {
    auto outcome = os::run_tool({.program = "/usr/sbin/" + tool, .arguments = std::move(arguments)});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    ASSERT_TRUE(outcome->succeeded()) << tool << ": " << outcome->err;
}

// The documents kept so far, by job number.
inline std::map<int, std::string> captured(const std::filesystem::path& dir) {
    std::map<int, std::string> jobs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("job-")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        jobs[std::stoi(name.substr(4))] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return jobs;
}

// What the service told the backend about job `job`: its title, its
// options and the document's type.
struct JobInfo {
    std::string title, options, type;
};
inline JobInfo job_info(const std::filesystem::path& dir, int job) {
    std::ifstream in(dir / ("info-" + std::to_string(job)));
    JobInfo info;
    std::getline(in, info.title);
    std::getline(in, info.options);
    std::getline(in, info.type);
    return info;
}

// Waits until `count` documents are kept (the backend runs after lp has
// returned), for at most ten seconds.
inline std::map<int, std::string> wait_for_jobs(const std::filesystem::path& dir, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto jobs = captured(dir);
    while (jobs.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jobs = captured(dir);
    }
    return jobs;
}

// Points the tools at another service for one test.
class ServerOverride {
public:
    explicit ServerOverride(const std::string& server) : saved_(std::getenv("CUPS_SERVER")) {
        ::setenv("CUPS_SERVER", server.c_str(), 1);
    }
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;
    ~ServerOverride() { ::setenv("CUPS_SERVER", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// Ends a tool that this process started and that still runs, by a signal.
inline bool kill_child_tool(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent) != 2) continue;
        if (parent != ::getpid() || state == 'Z' || line.substr(open + 1, close - open - 1) != name) continue;
        return ::kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0;
    }
    return false;
}

inline std::string wedged_server() { return service_root() / "wedged.sock"; }

// A receipt-like raster: every grey level appears, 159 and 160 side by side.
inline printing::Raster receipt_raster(std::uint32_t height) {
    printing::Raster raster{576, height, std::vector<std::uint8_t>(std::size_t{576} * height)};
    for (std::size_t i = 0; i < raster.pixels.size(); ++i)
        raster.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 576);
    raster.pixels[0] = 159;
    raster.pixels[1] = 160;
    return raster;
}

}  // namespace zavo::testing
