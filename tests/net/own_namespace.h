#pragma once
// The private network of one test process: addresses on its own loopback,
// routes, ARP entries, listeners, and a system tool replaced for the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zavo::testing {

// Runs /usr/sbin/ip with the words of `command` ("addr add 10.0.7.5/32 dev
// lo"); a failure carries the tool's message.
::testing::AssertionResult ip(const std::string& command);

// Addresses, routes, links and neighbours added for one test and taken away
// again when it ends, so the tests of one process do not see each other's.
class NetworkSetup {
public:
    NetworkSetup() = default;
    NetworkSetup(const NetworkSetup&) = delete;
    NetworkSetup& operator=(const NetworkSetup&) = delete;
    ~NetworkSetup();

    // ip <object> add <rest>, e.g. add("route", "local 10.0.5.0/24 dev lo").
    ::testing::AssertionResult add(const std::string& object, const std::string& rest);

private:
    std::vector<std::string> undo_;
};

// A TCP listener on address:port that never accepts: the kernel completes
// connections to it, which is all a probe looks at.
class Listener {
public:
    Listener(const std::string& address, std::uint16_t port);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

private:
    int fd_ = -1;
};

// `replacement` (a shell script's text) mounted over `tool` for the life of
// this object; the mount namespace is the process's own.
class ToolReplaced {
public:
    ToolReplaced(const std::filesystem::path& tool, const std::string& replacement);
    ToolReplaced(const ToolReplaced&) = delete;
    ToolReplaced& operator=(const ToolReplaced&) = delete;
    ~ToolReplaced();

private:
    std::filesystem::path tool_;
    std::filesystem::path script_;
};

}  // namespace zavo::testing
