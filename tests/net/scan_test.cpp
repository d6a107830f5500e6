// The scan against real sockets inside the test's own network namespace.
//
// How the namespace stands in for a LAN: an answering host is an address
// of this host with a listener; a whole network is a /24 route through lo.
// The kernel loops a SYN to an address of that route that no interface
// holds back to itself and drops it (not for this host, no forwarding), so
// such a host is silent, as a switched-off device on a real network is
// (checked: a 2 s connect there times out). A "local" /24 route instead
// makes every address of it this host's own, so each port without a
// listener refuses at once: a network that answers fast, where a test
// needs no silence. An address with no route at all fails at once too.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "discovery/discovery.h"
#include "discovery/scan_command.h"
#include "lib/dispatch.h"
#include "own_namespace.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/log.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using discovery::Found;
using net::Ipv4Address;
using nlohmann::json;
using std::chrono::milliseconds;
using testing::Listener;
using Clock = std::chrono::steady_clock;

const std::string kSettingsPage = "zavo://localhost/index.html?view=settings";
const std::vector<std::uint16_t> kPorts(discovery::kPorts.begin(), discovery::kPorts.end());

Ipv4Address v4(const std::string& text) { return Ipv4Address::parse(text).value(); }

std::vector<Found> run_probe(std::vector<Ipv4Address> hosts, async::Duration limit) {
    return async::Runtime::instance().block_on(discovery::probe(std::move(hosts), kPorts, limit));
}

// Open sockets of this process, from /proc.
int open_sockets() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
        std::array<char, 64> target{};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (size > 0 && std::string_view(target.data(), size).starts_with("socket:")) ++count;
    }
    if (dir) ::closedir(dir);
    return count;
}

// The most sockets this process held at once beyond those open when it was
// made, sampled every 2 ms until peak() is asked.
class SocketPeak {
public:
    SocketPeak()
        : before_(open_sockets()), sampler_([this] {
              while (sampling_) {
                  peak_ = std::max(peak_.load(), open_sockets() - before_);
                  std::this_thread::sleep_for(milliseconds(2));
              }
          }) {}
    ~SocketPeak() { stop(); }
    SocketPeak(const SocketPeak&) = delete;
    SocketPeak& operator=(const SocketPeak&) = delete;

    int peak() {
        stop();
        return peak_;
    }

private:
    void stop() {
        sampling_ = false;
        if (sampler_.joinable()) sampler_.join();
    }

    const int before_;
    std::atomic<bool> sampling_{true};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

// A test's own addresses and routes, gone when it ends.
class Networked : public ::testing::Test {
protected:
    testing::NetworkSetup net_;
};
using Probe = Networked;
using LocalNetworks = Networked;

TEST_F(Probe, ReportsEachAnsweringHostOnceWithItsLowestPortInNumericOrder) {
    ASSERT_TRUE(net_.add("addr", "192.168.50.3/32 dev lo"));
    ASSERT_TRUE(net_.add("addr", "192.168.50.20/32 dev lo"));
    ASSERT_TRUE(net_.add("route", "192.168.50.0/24 dev lo"));
    ASSERT_TRUE(net_.add("route", "local 10.0.5.0/24 dev lo"));
    const Listener first("192.168.50.3", 9100), second("192.168.50.20", 9101), third("192.168.50.20", 9103),
        beyond("192.168.50.20", 9104), refusing_net("10.0.5.40", 9102);
    // .9 is silent, 10.0.5.41 refuses; the list is in no particular order.
    const auto started = Clock::now();
    const auto found =
        run_probe({v4("192.168.50.20"), v4("192.168.50.9"), v4("10.0.5.40"), v4("192.168.50.3"), v4("10.0.5.41")},
                  discovery::kAttemptLimit);
    const auto elapsed = Clock::now() - started;
    const std::vector<Found> expected = {{"10.0.5.40", 9102}, {"192.168.50.3", 9100}, {"192.168.50.20", 9101}};
    EXPECT_EQ(found, expected);
    // The silent host ends at its limit: the pending connects are given up.
    EXPECT_GE(elapsed, discovery::kAttemptLimit);
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

TEST_F(Probe, HoldsAtMost256AttemptsAndGivesEachItsFullLimit) {
    ASSERT_TRUE(net_.add("route", "192.168.50.0/24 dev lo"));
    std::vector<Ipv4Address> hosts;
    for (int n = 1; n <= 254; ++n) hosts.push_back(v4("192.168.50." + std::to_string(n)));
    SocketPeak sockets;
    const milliseconds limit(300);
    const auto started = Clock::now();
    const auto found = run_probe(hosts, limit);
    const auto elapsed = Clock::now() - started;
    const int peak = sockets.peak();
    EXPECT_TRUE(found.empty());
    EXPECT_LE(peak, 256);
    EXPECT_GE(peak, 200) << "the attempts should run side by side";
    // 1,016 silent attempts, 256 at a time: four rounds, each attempt timed
    // from its permit and not from the start of the scan.
    EXPECT_GE(elapsed, 4 * limit);
    EXPECT_LT(elapsed, 7 * limit);
}

TEST_F(Probe, ScansSideBySideShareTheBoundOf256Attempts) {
    ASSERT_TRUE(net_.add("addr", "192.168.50.254/32 dev lo"));
    ASSERT_TRUE(net_.add("route", "192.168.50.0/24 dev lo"));
    const Listener printer("192.168.50.254", 9100);
    std::vector<Ipv4Address> hosts;
    for (int n = 1; n <= 254; ++n) hosts.push_back(v4("192.168.50." + std::to_string(n)));
    SocketPeak sockets;
    const milliseconds limit(300);
    const auto started = Clock::now();
    std::vector<std::future<std::vector<Found>>> scans;
    for (int i = 0; i < 3; ++i)
        scans.push_back(std::async(std::launch::async, [&] { return run_probe(hosts, limit); }));
    for (auto& scan : scans) EXPECT_EQ(scan.get(), (std::vector<Found>{{"192.168.50.254", 9100}}));
    const auto elapsed = Clock::now() - started;
    const int peak = sockets.peak();
    EXPECT_LE(peak, 256);
    EXPECT_GE(peak, 200);
    // 3 x 1,012 silent attempts, 256 at a time: twelve rounds, not four.
    EXPECT_GE(elapsed, 11 * limit);
    EXPECT_LT(elapsed, 16 * limit);
}

TEST_F(Probe, AStoppedScanEndsWithoutConnectingAgain) {
    ASSERT_TRUE(net_.add("addr", "192.168.50.254/32 dev lo"));
    ASSERT_TRUE(net_.add("route", "192.168.50.0/24 dev lo"));
    const Listener printer("192.168.50.254", 9100);
    std::vector<Ipv4Address> hosts;
    for (int n = 1; n <= 254; ++n) hosts.push_back(v4("192.168.50." + std::to_string(n)));
    std::atomic<bool> gone{false};
    const int before = open_sockets();
    const auto started = Clock::now();
    auto scan = std::async(std::launch::async, [&] {
        return async::Runtime::instance().block_on(
            discovery::probe(hosts, kPorts, discovery::kAttemptLimit, [&gone] { return gone.load(); }));
    });
    std::this_thread::sleep_for(milliseconds(200));
    gone = true;
    // The attempts under way run out their limit; the queued ones, the
    // printer's among them, never start.
    EXPECT_TRUE(scan.get().empty());
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, discovery::kAttemptLimit);
    EXPECT_LT(elapsed, discovery::kAttemptLimit + milliseconds(800));
    EXPECT_EQ(open_sockets(), before);
}

// Calls scan_printers the way a page does, on the application's runtime.
class ScanPrinters : public Networked {
protected:
    Result<nlohmann::ordered_json> scan(json args, const std::string& label = "settings",
                                        const std::string& page = kSettingsPage) {
        Dispatcher dispatcher(async::Runtime::instance().executor());
        dispatcher.install(discovery::commands(config_));
        std::promise<Result<nlohmann::ordered_json>> answer;
        platform::Call call;
        call.command = "scan_printers";
        call.page_url = page;
        call.window = std::make_shared<testing::FakeWindow>(label, page);
        call.args = std::move(args);
        call.respond = [&answer](Result<nlohmann::ordered_json> outcome) { answer.set_value(std::move(outcome)); };
        EXPECT_TRUE(dispatcher.dispatch(std::move(call)));
        auto future = answer.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }
    static std::string text_of(const Result<nlohmann::ordered_json>& answer) {
        return answer ? answer->dump() : answer.error();
    }
    void last_printer(const std::string& key) { *config_.last_printer.lock() = key; }

    ConfigState config_{{"/nonexistent/settings.json", Config{}, ""}};
};

TEST_F(ScanPrinters, ScansThePageNetworkFirstThenTheInterfacesAndTheNeighbours) {
    testing::TempDir logs;
    log::init(logs.path(), {.to_stdout = false});
    // A LAN 192.168.50 with two printers, the page's network 10.0.5 with one,
    // and an ARP neighbour 172.16.9.77 outside both, answering on 9103.
    ASSERT_TRUE(net_.add("addr", "192.168.50.3/32 dev lo"));
    ASSERT_TRUE(net_.add("addr", "192.168.50.20/32 dev lo"));
    ASSERT_TRUE(net_.add("route", "192.168.50.0/24 dev lo"));
    ASSERT_TRUE(net_.add("route", "local 10.0.5.0/24 dev lo"));
    ASSERT_TRUE(net_.add("route", "local 172.16.9.77/32 dev lo"));
    ASSERT_TRUE(net_.add("link", "v0 type veth peer name v1"));
    ASSERT_TRUE(net_.add("neigh", "172.16.9.77 lladdr 02:00:00:00:00:77 dev v0 nud permanent"));
    const Listener a("192.168.50.3", 9100), b("192.168.50.20", 9101), c("192.168.50.20", 9103), d("10.0.5.40", 9102),
        e("172.16.9.77", 9103);
    last_printer("tcp:192.168.50.3:9100");

    EXPECT_EQ(text_of(scan({{"prefix", " 10.0.5 "}})),
              R"({"networks":["10.0.5","192.168.50"],"neighbours":1,"hosts":[)"
              R"({"host":"10.0.5.40","port":9102},{"host":"172.16.9.77","port":9103},)"
              R"({"host":"192.168.50.3","port":9100},{"host":"192.168.50.20","port":9101}],)"
              R"("lastNetwork":"192.168.50.3:9100"})");
    log::shutdown();
    EXPECT_NE(testing::read_bytes(logs / "zavo-crm.log")
                  .find("[INFO][zavo_crm_lib] printer scan: 2 networks, 1 neighbours, 4 found\n"),
              std::string::npos);
}

TEST_F(ScanPrinters, TakesThePagePrefixOnlyWhenItNamesAnotherPrivateNetwork) {
    // Two interface networks whose every other host refuses at once.
    for (const char* network : {"10.0.7", "10.0.8"}) {
        ASSERT_TRUE(net_.add("addr", std::string(network) + ".5/32 dev lo"));
        ASSERT_TRUE(net_.add("route", std::string("local ") + network + ".0/24 dev lo"));
    }
    const std::string interfaces_only = R"({"networks":["10.0.7","10.0.8"],"neighbours":0,"hosts":[],)"
                                        R"("lastNetwork":null})";
    struct Row {
        const char* name;
        json args;
        std::string answer;
    };
    const Row rows[] = {
        {"white space alone", {{"prefix", " \t\u00a0"}}, interfaces_only},
        {"empty", {{"prefix", ""}}, interfaces_only},
        {"null", {{"prefix", nullptr}}, interfaces_only},
        {"absent", json::object(), interfaces_only},
        {"leading zero", {{"prefix", "192.168.001"}}, "Invalid network"},
        {"four parts", {{"prefix", "192.168.1.0"}}, "Invalid network"},
        {"two parts", {{"prefix", "192.168"}}, "Invalid network"},
        {"part above 255", {{"prefix", "256.1.1"}}, "Invalid network"},
        {"public", {{"prefix", "8.8.8"}}, "Invalid network"},
        {"sign", {{"prefix", "+10.0.5"}}, "Invalid network"},
        {"trimmed and first",
         {{"prefix", " 10.0.5 "}},
         R"({"networks":["10.0.5","10.0.7","10.0.8"],"neighbours":0,"hosts":[],"lastNetwork":null})"},
        {"an interface network stays in its place", {{"prefix", "10.0.8"}}, interfaces_only},
        {"not a string",
         {{"prefix", 10}},
         "invalid args `prefix` for command `scan_printers`: invalid type: integer `10`, expected a string"},
    };
    for (const Row& row : rows) EXPECT_EQ(text_of(scan(row.args)), row.answer) << row.name;
    EXPECT_EQ(text_of(scan({{"prefix", "10.0.5"}}, "main", "https://crm.zavo.am/pos")), "Forbidden");
}

TEST_F(ScanPrinters, NeedsSomewhereToLook) {
    // Loopback alone and an empty ARP table.
    last_printer("system:Kitchen");
    EXPECT_EQ(text_of(scan(json::object())), "Unable to detect the local network");
    EXPECT_EQ(text_of(scan({{"prefix", "  "}})), "Unable to detect the local network");
    // 10.0.5 has no route here: every attempt fails at once.
    EXPECT_EQ(text_of(scan({{"prefix", "10.0.5"}})),
              R"({"networks":["10.0.5"],"neighbours":0,"hosts":[],"lastNetwork":null})");
}

TEST_F(ScanPrinters, GoesOnWithTheInterfacesWhenTheNeighbourTableCannotBeRead) {
    ASSERT_TRUE(net_.add("addr", "10.0.7.5/32 dev lo"));
    ASSERT_TRUE(net_.add("route", "local 10.0.7.0/24 dev lo"));
    ASSERT_TRUE(net_.add("route", "local 172.16.9.77/32 dev lo"));
    ASSERT_TRUE(net_.add("link", "v0 type veth peer name v1"));
    ASSERT_TRUE(net_.add("neigh", "172.16.9.77 lladdr 02:00:00:00:00:77 dev v0 nud permanent"));
    const Listener printer("10.0.7.5", 9100), neighbour("172.16.9.77", 9100);
    last_printer("tcp:10.0.7.5:9100");
    const std::string without_neighbours = R"({"networks":["10.0.7"],"neighbours":0,"hosts":[)"
                                           R"({"host":"10.0.7.5","port":9100}],"lastNetwork":"10.0.7.5:9100"})";
    {
        const testing::ProcHidden hidden;
        EXPECT_EQ(text_of(scan(json::object())), without_neighbours);
    }
    // The same scan with the table readable finds the neighbour too.
    EXPECT_EQ(text_of(scan(json::object())),
              R"({"networks":["10.0.7"],"neighbours":1,"hosts":[{"host":"10.0.7.5","port":9100},)"
              R"({"host":"172.16.9.77","port":9100}],"lastNetwork":"10.0.7.5:9100"})");
}

using ArpHosts = Networked;

TEST_F(ArpHosts, CountsOnlyTheEntriesWhoseHostAnswered) {
    // A LAN whose other end answers nothing: each probed address leaves an
    // entry that never completes, as a scan's silent hosts do on a till.
    ASSERT_TRUE(net_.add("link", "v0 type veth peer name v1"));
    ASSERT_TRUE(testing::ip("link set v1 up"));
    ASSERT_TRUE(testing::ip("link set v0 up"));
    ASSERT_TRUE(net_.add("addr", "192.168.1.10/24 dev v0"));
    ASSERT_TRUE(net_.add("neigh", "192.168.1.60 lladdr 02:00:00:00:00:60 dev v0 nud permanent"));
    ASSERT_TRUE(net_.add("neigh", "192.168.1.61 lladdr 02:00:00:00:00:61 dev v0 nud stale"));
    std::vector<Ipv4Address> silent;
    for (int n = 100; n < 140; ++n) silent.push_back(v4("192.168.1." + std::to_string(n)));
    EXPECT_TRUE(run_probe(silent, milliseconds(300)).empty());

    const auto table = net::ipv4_neighbours();
    ASSERT_TRUE(table) << table.error();
    const auto unanswered = std::count_if(table->begin(), table->end(), [](const auto& e) { return !e.complete; });
    EXPECT_GE(unanswered, 40) << "the probes should have left incomplete entries";
    EXPECT_EQ(discovery::arp_hosts(), (std::vector<Ipv4Address>{v4("192.168.1.60"), v4("192.168.1.61")}));
}

TEST_F(LocalNetworks, ListsTheFirstFourPrivateNetworksOfTheInterfacesInTextOrder) {
    // None of these names a network: .0, .255, public, loopback.
    for (const char* address : {"192.168.3.0", "192.168.4.255", "8.8.8.8", "127.0.0.5", "172.32.0.9"})
        ASSERT_TRUE(net_.add("addr", std::string(address) + "/32 dev lo"));
    EXPECT_EQ(discovery::local_networks(), std::vector<std::string>());
    // Two addresses of one network count once.
    for (const char* address : {"192.168.2.7", "10.2.2.5", "192.168.10.5", "192.168.1.5", "10.1.1.5", "192.168.1.6"})
        ASSERT_TRUE(net_.add("addr", std::string(address) + "/24 dev lo"));
    EXPECT_EQ(discovery::local_networks(), (std::vector<std::string>{"10.1.1", "10.2.2", "192.168.1", "192.168.10"}));
}

TEST_F(LocalNetworks, PutsTheDefaultRoutesNetworkFirstAndLeavesOutInterfacesWithoutCarrier) {
    // A till: its shop LAN (with a second, labelled address on the same
    // device), three container bridges whose containers have stopped (a
    // bridge has no carrier once its last member has gone) and a VPN
    // tunnel whose daemon holds it up.
    ASSERT_TRUE(net_.add("link", "v0 type veth peer name v1"));
    ASSERT_TRUE(testing::ip("link set v1 up"));
    ASSERT_TRUE(testing::ip("link set v0 up"));
    ASSERT_TRUE(net_.add("addr", "192.168.1.10/24 dev v0"));
    ASSERT_TRUE(net_.add("addr", "192.168.200.10/24 dev v0 label v0:cams"));
    for (const std::string bridge : {"br0", "br1", "br2"}) {
        ASSERT_TRUE(net_.add("link", bridge + " type bridge"));
        ASSERT_TRUE(testing::ip("link set " + bridge + " up"));
        ASSERT_TRUE(testing::ip("link add c0 type veth peer name c1"));
        ASSERT_TRUE(testing::ip("link set c0 master " + bridge));
        ASSERT_TRUE(testing::ip("link del c0"));
    }
    ASSERT_TRUE(testing::ip("addr add 172.17.0.1/16 dev br0"));
    ASSERT_TRUE(testing::ip("addr add 172.18.0.1/16 dev br1"));
    ASSERT_TRUE(testing::ip("addr add 172.19.0.1/16 dev br2"));
    const testing::Tunnel tunnel("tun0");
    ASSERT_TRUE(testing::ip("addr add 10.8.0.6 peer 10.8.0.5 dev tun0"));
    ASSERT_TRUE(testing::ip("link set tun0 up"));
    ASSERT_TRUE(net_.add("route", "default via 192.168.1.1 dev v0"));
    EXPECT_EQ(discovery::local_networks(), (std::vector<std::string>{"192.168.1", "192.168.200", "10.8.0"}));

    // A bridge counts again once a container runs on it (a member is up).
    ASSERT_TRUE(net_.add("link", "v2 type veth peer name v3"));
    ASSERT_TRUE(testing::ip("link set v2 master br1"));
    ASSERT_TRUE(testing::ip("link set v3 up"));
    ASSERT_TRUE(testing::ip("link set v2 up"));
    const std::vector<std::string> with_container = {"192.168.1", "192.168.200", "10.8.0", "172.18.0"};
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (discovery::local_networks() != with_container && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(discovery::local_networks(), with_container);

    // A VPN that takes the default route puts its own network first.
    ASSERT_TRUE(testing::ip("route replace default dev tun0"));
    EXPECT_EQ(discovery::local_networks(),
              (std::vector<std::string>{"10.8.0", "172.18.0", "192.168.1", "192.168.200"}));
}

}  // namespace
}  // namespace zavo
