#pragma once
// The tests' HTTPS server on 127.0.0.1 (support/update_server.py), run as a
// process of its own: it answers by the routes in `routes` (read again on
// every request) with the certificate chain and key given, and logs each
// request to `routes` + ".log".
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zavo::testing {

class HttpsServer {
public:
    // `port_file` must not exist yet: the server writes its port there.
    HttpsServer(const std::filesystem::path& chain, const std::filesystem::path& key,
                const std::filesystem::path& routes, const std::filesystem::path& port_file) {
        std::vector<std::string> args = {
            "python3",       std::string(ZAVO_TESTS_DIR) + "/unit/support/update_server.py",
            chain.string(),  key.string(),
            routes.string(), port_file.string()};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        origin_ = "https://127.0.0.1:" + read_bytes(port_file);
    }
    ~HttpsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    const std::string& origin() const { return origin_; }

private:
    pid_t pid_ = 0;
    std::string origin_;
};

}  // namespace zavo::testing
