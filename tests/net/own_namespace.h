#pragma once
// The private network of one test process: addresses on its own loopback,
// routes, links, ARP entries, listeners and tunnels.
#include <gtest/gtest.h>

#include <cstdint>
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

// A TUN device with its carrier up for the life of this object, as a VPN
// daemon holds one; the kernel removes it when the descriptor closes.
class Tunnel {
public:
    explicit Tunnel(const std::string& name);
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    ~Tunnel();

private:
    int fd_ = -1;
};

// An empty file system over /proc for the life of this object: the
// kernel's tables there cannot be read. Nothing else may need /proc
// meanwhile.
class ProcHidden {
public:
    ProcHidden();
    ProcHidden(const ProcHidden&) = delete;
    ProcHidden& operator=(const ProcHidden&) = delete;
    ~ProcHidden();
};

}  // namespace zavo::testing
