#pragma once
// Real file-system failures for tests that run as root. Root ignores a
// directory's mode bits through two capabilities; a thread that drops them
// meets the same refusals as any user, while the rest of the test keeps them
// to set up and inspect. Capabilities belong to a thread on Linux, so no
// other test is affected.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/log.h"

namespace zavo::testing {

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread.
inline void drop_permission_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

// Runs `body` on a thread of its own that obeys file permissions, and gives
// back what it returned (or rethrows what it threw).
template <class Body>
auto as_plain_user(Body&& body) {
    using Out = std::invoke_result_t<Body&>;
    std::packaged_task<Out()> task([&body]() -> Out {
        drop_permission_override();
        return body();
    });
    auto outcome = task.get_future();
    std::thread(std::ref(task)).join();
    return outcome.get();
}

// A directory with mode 0300 while the object lives: entries can be made,
// renamed and opened by name, but for a plain user it can be neither listed
// nor opened to flush it to disk.
class UnreadableDirectory {
public:
    explicit UnreadableDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    }
    UnreadableDirectory(const UnreadableDirectory&) = delete;
    UnreadableDirectory& operator=(const UnreadableDirectory&) = delete;
    ~UnreadableDirectory() { std::filesystem::permissions(dir_, std::filesystem::perms::owner_all); }

private:
    std::filesystem::path dir_;
};

// The application's log, written to a file of its own while the object lives.
class LogCapture {
public:
    LogCapture() {
        char pattern[] = "/tmp/zavo-log-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        log::Options options;
        options.to_stdout = false;
        log::init(dir_, options);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() {
        log::shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The lines of one level ("WARN"), from the target's bracket on.
    std::vector<std::string> lines(const std::string& level) const {
        std::ifstream in(dir_ / log::kLogFileName);
        std::vector<std::string> out;
        const std::string mark = "][" + level + "][";
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(mark);
            if (at != std::string::npos) out.push_back(line.substr(at + mark.size() - 1));
        }
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace zavo::testing
