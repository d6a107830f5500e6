// The HTTP client against a plain server on loopback: the status line as the
// server sent it, redirects left alone, the body never waited for, the
// deadline, and proxies from the environment.
#include "platform/net/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/descriptors.h"

namespace zavo::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers every connection on 127.0.0.1 with one fixed reply (none when it
// is empty) and then keeps the connection open until the server stops.
class LoopbackServer {
public:
    // Binding with a zeroed port lets the kernel pick a free one, which getsockname reads back; a
    // failure to open, bind or listen throws. The thread starts last, once the listener and port
    // are set.
    explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve notices stopping_ within one 20 ms poll, so join returns promptly; the listener is
    // closed only after the thread has stopped polling it.
    ~LoopbackServer() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the mutex, because serve appends from its own thread.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // The 20 ms timeout bounds how long serve can go without checking stopping_.
    bool readable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, 20) > 0;
    }

    // Handles one connection at a time. It reads until the blank line that ends the headers, or
    // until the peer closes or a stop, and records what came before that line. It then sends the
    // reply once and keeps the socket in open. The client never sees the connection close, so a
    // stalled body or a silent server stays stalled until the deadline.
    void serve() {
        std::vector<int> open;
        while (!stopping_) {
            if (!readable(listener_)) continue;
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            open.push_back(connection);
            std::string request;
            char buffer[4096];
            while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
                if (!readable(connection)) continue;
                ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, std::size_t(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.substr(0, request.find("\r\n\r\n")));
            }
            // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE
            // that would kill the test.
            if (!reply_.empty()) send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        for (int connection : open) close(connection);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Throws the creation error, so a test never runs with a client it could not make.
HttpClient make_client(std::chrono::milliseconds timeout, std::shared_ptr<TransferGroup> group = nullptr) {
    HttpClientOptions options;
    options.timeout = timeout;
    options.group = std::move(group);
    auto client = HttpClient::create(options);
    if (!client) throw std::runtime_error(client.error());
    return std::move(client.value());
}

// Sets or clears environment variables for one test and restores them.
class ScopedEnv {
public:
    // The old value, or its absence, is saved before the change; a null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores in reverse order, so a name set twice ends at the value it had before the first
    // set, not at the value saved by the second.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every reply stays on an open connection, so finishing well inside the 3 s deadline shows the
// client stops at the final status line. The 100 Continue is skipped for the 204, the 302 is
// returned as is, and the million-byte body is never waited for.
TEST(HttpClient, ReturnsTheFinalStatusLineWithoutFollowingOrReadingTheBody) {
    struct Case {
        std::string_view name;
        std::string reply;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {"unavailable", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 11\r\n\r\nunavailable", 503,
         "Service Unavailable"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: /\r\nContent-Length: 0\r\n\r\n", 302, "Found"},
        {"own phrase", "HTTP/1.1 200 Fine Thanks\r\nContent-Length: 0\r\n\r\n", 200, "Fine Thanks"},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, "No Content"},
        // Headers complete, body promised but never sent: not waited for.
        {"stalled body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial", 200, "OK"},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.reply);
        auto started = Clock::now();
        auto status = make_client(3s).get_status(server.origin() + "/auth");
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.error();
        EXPECT_EQ(status->code, c.code) << c.name;
        EXPECT_EQ(status->reason, c.reason) << c.name;
        EXPECT_LT(Clock::now() - started, 2s) << c.name;
        // One request, over HTTP/1.1, and no second one for a redirect.
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_TRUE(requests[0].starts_with("GET /auth HTTP/1.1\r\n")) << requests[0];
    }
}

// An empty reply means the server reads the request and never answers, so the 300 ms deadline must
// end the call. The bounds allow 10 ms of timer slack below and a wide margin above.
TEST(HttpClient, ASilentServerRunsIntoTheDeadline) {
    LoopbackServer server("");
    auto started = Clock::now();
    auto status = make_client(300ms).get_status(server.origin() + "/auth");
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("timed out"), std::string::npos) << status.error();
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s);
}

// A silent server holds the transfer open while the test looks at it.
struct TransferInFlight {
    // Members are built in declaration order, server first, so the async call's lambda finds a
    // listening server; the constructor then waits up to 300 times 10 ms for the request to
    // arrive. The destructor stops the group and waits for the call, so that its thread is done
    // with client and server before they are destroyed.
    TransferInFlight()
        : group(std::make_shared<TransferGroup>()),
          client(make_client(10s, group)),
          result(std::async(std::launch::async, [this] { return client.get_status(server.origin() + "/auth"); })) {
        for (int i = 0; i < 300 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
        if (server.requests().empty()) throw std::runtime_error("the request never arrived");
    }
    ~TransferInFlight() {
        group->stop();
        if (result.valid()) result.wait();
    }

    LoopbackServer server{""};
    std::shared_ptr<TransferGroup> group;
    HttpClient client;
    std::future<Result<HttpStatus>> result;
};

// other_group is made before the stop, so it is plainly outside the stopped group. The stopped
// call ends within 200 ms despite its 10 s timeout, and a later call on the same client is refused
// without reaching the server. The other client still runs to its own 300 ms deadline.
TEST(HttpClient, StoppingItsGroupEndsATransferAtOnceAndRefusesLaterOnes) {
    TransferInFlight transfer;
    auto other_group = make_client(300ms, std::make_shared<TransferGroup>());
    const auto stopped_at = Clock::now();
    transfer.group->stop();
    auto status = transfer.result.get();
    EXPECT_LT(Clock::now() - stopped_at, 200ms);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), kStoppedText);

    auto later = transfer.client.get_status(transfer.server.origin() + "/auth");
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), kStoppedText);
    EXPECT_EQ(transfer.server.requests().size(), 1u) << "a stopped group sends nothing";
    // Another group goes on: it runs into its own deadline, not into the stop.
    auto other = other_group.get_status(transfer.server.origin() + "/auth");
    EXPECT_NE(other.error().find("timed out"), std::string::npos) << other.error();
}

TEST(HttpClient, ATransferHoldsNoDescriptorThatAChildWouldInherit) {
    // The snapshot is taken before the transfer opens its socket, so only descriptors the transfer
    // adds are checked.
    const std::vector<int> before = testing::descriptors();
    TransferInFlight transfer;
    EXPECT_EQ(testing::inheritable_since(before), std::vector<int>{});
}

TEST(HttpClient, NoServerIsAnErrorText) {
    // Leaving the inner scope closes the server's listener, so the port has nothing behind it.
    int port;
    {
        LoopbackServer gone("");
        port = gone.port();
    }
    auto status = make_client(3s).get_status("http://127.0.0.1:" + std::to_string(port) + "/auth");
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
}

TEST(HttpClient, TakesTheProxyFromTheEnvironment) {
    LoopbackServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ScopedEnv env;
    // Both spellings of the no-proxy list are cleared so that no exclusion bypasses the proxy. The
    // proxy then receives the absolute URL in its request line, as a forward proxy is asked.
    env.set("http_proxy", proxy.origin().c_str());
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
    auto status = make_client(3s).get_status("http://crm.example.invalid/auth");
    ASSERT_TRUE(status.ok()) << status.error();
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET http://crm.example.invalid/auth HTTP/1.1\r\n")) << requests[0];
}

TEST(HttpClient, AnUnreadableExtraCertificateFileStopsTheClient) {
    HttpClientOptions options;
    options.extra_ca_path = "/nonexistent/extra-ca.pem";
    auto client = HttpClient::create(options);
    ASSERT_FALSE(client.ok());
    EXPECT_NE(client.error().find("/nonexistent/extra-ca.pem"), std::string::npos) << client.error();
}

// Looks for a mapping of libcurl.so in this process's memory map.
bool libcurl_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

// libcurl and its TLS stack stay off the path to the first page: nothing is
// loaded until the first client is made.
TEST(HttpClient, LibcurlIsLoadedOnFirstUse) {
    // The threadsafe style re-executes the test binary for the child, so the child starts with no
    // client made. _Exit reports 0 only if libcurl was absent before, creation succeeded and
    // libcurl is mapped after.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, which has used no client yet
    EXPECT_EXIT(
        {
            bool before = libcurl_mapped();
            bool made = HttpClient::create({}).ok();
            std::_Exit(!before && made && libcurl_mapped() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zavo::net
