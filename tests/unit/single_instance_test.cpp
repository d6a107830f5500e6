/*
 * Tests the guard that lets one process own a socket path: the first launch takes a lock file and
 * listens on a Unix socket, and later launches connect, send their working directory and
 * arguments, and return HandedOver once acknowledged. HandMadeInstance plays the running instance
 * at the socket level, so the exact bytes sent and the reaction to a missing acknowledgement can
 * be checked. The fixture gives each test a private directory and an io_context running on its own
 * thread, where listening instances run their handlers. Other tests race launches, replace stale
 * sockets, quit mid-hand-over and inspect descriptors.
 */
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/panic.h"
#include "support/descriptors.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;
using Outcome = os::SingleInstance::Outcome;
using testing::descriptors;
using testing::inheritable_since;

// Each '.' and '-' in the identifier becomes '_', and the result is placed under /tmp with the
// _si.sock suffix.
TEST(SocketPath, DotsAndDashesBecomeUnderscores) {
    EXPECT_EQ(os::socket_path("am.zavo.crm"), "/tmp/am_zavo_crm_si.sock");
    EXPECT_EQ(os::socket_path("am.zavo-crm.dev-1"), "/tmp/am_zavo_crm_dev_1_si.sock");
}

// The path's terminating NUL is copied too, so sun_path holds a terminated string.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A bound Unix socket at `path`; closed at once when `keep_open` is false,
// which leaves a stale socket file behind.
int bind_raw(const std::string& path, bool keep_open) {
    const sockaddr_un address = address_of(path);
    // SOCK_CLOEXEC keeps the test's own sockets out of the inheritable-descriptor check.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    if (keep_open) {
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }
    ::close(fd);
    return -1;
}

int connect_raw(const std::string& path) {
    const sockaddr_un address = address_of(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    return fd;
}

std::string read_all(int fd) {
    std::string data;
    char buffer[256];
    // read returns 0 when the peer shuts down writing or closes, and -1 on error; either ends the
    // loop with everything received so far.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
    return data;
}

// An instance made by hand: it holds the lock and listens; `serve_one`
// reads one hand-over and answers it as told.
class HandMadeInstance {
public:
    // The same lock file the guard uses is taken with a non-blocking exclusive flock, so a
    // SingleInstance on this path finds it held.
    explicit HandMadeInstance(const std::string& path) : path_(path) {
        lock_ = ::open(os::lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
        server_ = bind_raw(path, true);
    }
    ~HandMadeInstance() { end(); }

    std::future<std::string> serve_one(bool acknowledge) {
        return std::async(std::launch::async, [this, acknowledge] {
            pollfd waiting{server_, POLLIN, 0};
            if (::poll(&waiting, 1, 10'000) != 1) return "no connection"s;  // fails the test, never hangs it
            const int connection = ::accept(server_, nullptr, nullptr);
            // read_all returns only after the launch shuts down its write side, so the whole
            // message is in before any acknowledgement.
            std::string message = read_all(connection);
            if (acknowledge) {
                // A single byte is the acknowledgement. With acknowledge false the connection
                // closes without it, as a quitting instance's would.
                EXPECT_EQ(::write(connection, "\x06", 1), 1);
            }
            ::close(connection);
            return message;
        });
    }
    // As a process's end does: the socket file goes, then the lock.
    void end() {
        // Returning when server_ is already -1 lets the destructor run safely after an explicit
        // end().
        if (server_ < 0) return;
        ::unlink(path_.c_str());
        ::close(server_);
        ::close(lock_);
        server_ = lock_ = -1;
    }

private:
    std::string path_;
    int lock_ = -1;
    int server_ = -1;
};

// The instance has accepted a connection made by the test once the process
// holds one more descriptor than the test's own `count`.
bool accepted(std::size_t count) {
    // Polls up to 400 times at 5 ms, about 2 s. Callers pass the count from before connecting plus
    // one for their own client socket, so one more descriptor than that is the instance's accepted
    // socket.
    for (int i = 0; i < 400; ++i) {
        if (descriptors().size() > count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zavo-si-XXXXXX";
        // mkdtemp gives each test its own directory, so tests never share a socket path.
        dir_ = mkdtemp(pattern);
        path_ = (dir_ / "am_zavo_crm_si.sock").string();
        // Listeners answer on this thread, as on a worker of the runtime.
        runner_ = std::thread([this] { context_.run(); });
    }
    // The work guard is dropped and the context stopped before the join, since run() would
    // otherwise keep waiting for work.
    void TearDown() override {
        work_.reset();
        context_.stop();
        runner_.join();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::string path_;
    asio::io_context context_;
    // The guard keeps context_.run() from returning while no listener has armed anything. It is
    // declared after context_ so that context exists when the guard is built.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread runner_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsDirectoryAndArguments) {
    HandMadeInstance running(path_);
    auto received = running.serve_one(true);
    {
        os::SingleInstance later(path_);
        const std::vector<std::string> args = {"/opt/zavo/zavo-crm", "--flag", "two words", ""};
        EXPECT_EQ(later.acquire(args, context_.get_executor(), nullptr), Outcome::HandedOver);
    }
    // The s suffix keeps the embedded NULs, which a plain literal would cut at the first one. The
    // expected bytes are the directory, two NULs, then the arguments separated by NULs, so "two
    // words" stays one argument and the empty last one shows only as the final NUL.
    EXPECT_EQ(received.get(), fs::current_path().string() + "\0\0/opt/zavo/zavo-crm\0--flag\0two words\0"s);
    EXPECT_TRUE(fs::exists(path_)) << "a handing-over launch must not remove the socket of the running one";
}

TEST_F(SingleInstanceTest, FirstListensAndItsHandlerGetsTheSecondLaunch) {
    std::promise<std::pair<std::vector<std::string>, std::string>> got;
    os::SingleInstance first(path_);
    ASSERT_EQ(first.acquire({"/usr/bin/zavo-crm"}, context_.get_executor(),
                            [&](std::vector<std::string> args, std::string cwd) {
                                got.set_value({std::move(args), std::move(cwd)});
                            }),
              Outcome::Listening);

    os::SingleInstance second(path_);
    EXPECT_EQ(second.acquire({"/usr/bin/zavo-crm", "zavo://x"}, context_.get_executor(), nullptr), Outcome::HandedOver);
    auto arrived = got.get_future();
    ASSERT_EQ(arrived.wait_for(5s), std::future_status::ready) << "the handler never ran";
    auto [args, cwd] = arrived.get();
    EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/zavo-crm", "zavo://x"}));
    EXPECT_EQ(cwd, fs::current_path().string());
    // release removes the socket file of a listening instance.
    first.release();
    EXPECT_FALSE(fs::exists(path_)) << "the listening instance removes its socket on release";
}

// A socket file with no listener is not taken as a running instance: the first launch listens
// anyway, and the second hands over to it, so the stale file was replaced by a live socket.
TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced) {
    bind_raw(path_, false);
    ASSERT_TRUE(fs::exists(path_));
    os::SingleInstance first(path_);
    EXPECT_EQ(first.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Listening);
    os::SingleInstance second(path_);
    EXPECT_EQ(second.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::HandedOver);
}

// In each of 20 rounds, a latch starts six acquires together. Exactly one must listen and five
// hand over, and the listener's handler must count five arrivals within 200 waits of 10 ms.
// launches goes out of scope at the end of each round, and the next round again expects one
// listener.
TEST_F(SingleInstanceTest, LaunchesAtTheSameMomentGiveOneListenerAndTheOthersHandOver) {
    constexpr int kLaunches = 6;
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> handed{0};
        std::vector<std::unique_ptr<os::SingleInstance>> launches;
        for (int i = 0; i < kLaunches; ++i) launches.push_back(std::make_unique<os::SingleInstance>(path_));
        std::latch start(kLaunches);
        std::vector<std::future<Outcome>> outcomes;
        for (auto& launch : launches) {
            outcomes.push_back(std::async(std::launch::async, [&, instance = launch.get()] {
                start.arrive_and_wait();
                return instance->acquire({"zavo-crm"}, context_.get_executor(),
                                         [&](std::vector<std::string>, std::string) { ++handed; });
            }));
        }
        int listening = 0, handed_over = 0;
        for (auto& outcome : outcomes) {
            const Outcome got = outcome.get();
            listening += got == Outcome::Listening;
            handed_over += got == Outcome::HandedOver;
        }
        ASSERT_EQ(listening, 1) << "round " << round;
        ASSERT_EQ(handed_over, kLaunches - 1) << "round " << round;
        for (int i = 0; i < 200 && handed < kLaunches - 1; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(handed, kLaunches - 1) << "round " << round;
    }
}

// After release the socket file is gone, but the relaunch is still pending at 300 ms, so the
// released instance still holds the guard. Only after first is destroyed does the relaunch return
// Listening.
TEST_F(SingleInstanceTest, ALaunchWhileTheInstanceQuitsStartsOnceItHasEnded) {
    auto first = std::make_unique<os::SingleInstance>(path_);
    ASSERT_EQ(first->acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Listening);
    first->release();  // quitting: the socket file is gone, the process still runs
    ASSERT_FALSE(fs::exists(path_));

    os::SingleInstance relaunch(path_);
    auto outcome = std::async(std::launch::async,
                              [&] { return relaunch.acquire({"zavo-crm"}, context_.get_executor(), nullptr); });
    EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout) << "it must not start beside the old one";
    first.reset();  // the old process has ended
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), Outcome::Listening);
}

// The hand-made instance reads the message and closes without the byte. The relaunch must not
// report HandedOver; once end() frees the socket and the lock, it becomes the listener.
TEST_F(SingleInstanceTest, AnInstanceThatClosesWithoutAcknowledgingIsNotTakenAsRunning) {
    HandMadeInstance quitting(path_);
    auto dropped = quitting.serve_one(false);
    os::SingleInstance relaunch(path_);
    auto outcome = std::async(std::launch::async,
                              [&] { return relaunch.acquire({"zavo-crm"}, context_.get_executor(), nullptr); });
    dropped.wait();
    quitting.end();
    EXPECT_EQ(outcome.get(), Outcome::Listening);
}

// The connection is accepted, then the instance releases before the message arrives. The launch
// must read end-of-file with no acknowledgement, so it never takes the quitting instance as having
// received its arguments.
TEST_F(SingleInstanceTest, AHandOverArrivingWhileQuittingIsNotAcknowledged) {
    os::SingleInstance first(path_);
    ASSERT_EQ(first.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Listening);
    const std::size_t open_before = descriptors().size();
    const int late = connect_raw(path_);
    ASSERT_TRUE(accepted(open_before + 1)) << "the connection was not accepted";
    first.release();
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE, which
    // would end the test process; the result is ignored.
    const std::string message = "/home\0\0zavo-crm"s;
    (void)::send(late, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(late, SHUT_WR);
    EXPECT_EQ(read_all(late), "") << "the launch would exit while this instance quits";
    ::close(late);
}

// The file at path_ is swapped for a socket the test bound. release must leave it, so release
// removes only the socket file it made itself.
TEST_F(SingleInstanceTest, ReleaseLeavesASocketFileItDidNotMake) {
    os::SingleInstance first(path_);
    ASSERT_EQ(first.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Listening);
    ::unlink(path_.c_str());
    const int other = bind_raw(path_, true);
    first.release();
    EXPECT_TRUE(fs::exists(path_));
    ::close(other);
}

// A name of 120 characters does not fit in sun_path, so acquire gives Alone and the app runs
// unguarded. Even with 10 s passed to the constructor, the next launch returns Alone well within 2
// s, and a missing directory also gives Alone.
TEST_F(SingleInstanceTest, UnusableSocketPathStartsWithoutTheGuard) {
    const std::string too_long = (dir_ / std::string(120, 's')).string();
    os::SingleInstance alone(too_long);
    EXPECT_EQ(alone.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Alone);
    // Nobody can reach it, so later launches do not wait for it either.
    os::SingleInstance next(too_long, 10s);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(next.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Alone);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    os::SingleInstance no_dir((dir_ / "missing" / "x.sock").string());
    EXPECT_EQ(no_dir.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Alone);
}

// Every descriptor opened since before, including the accepted connection of a hand-over in
// progress, must be close-on-exec; inheritable_since lists any that are not.
TEST_F(SingleInstanceTest, NoDescriptorOfTheGuardOutlivesAnExec) {
    const std::vector<int> before = descriptors();
    os::SingleInstance first(path_);
    ASSERT_EQ(first.acquire({"zavo-crm"}, context_.get_executor(), nullptr), Outcome::Listening);
    // A hand-over in progress: the instance holds an accepted connection.
    const std::size_t open_before = descriptors().size();
    const int pending = connect_raw(path_);
    ASSERT_TRUE(accepted(open_before + 1)) << "the connection was not accepted";
    EXPECT_EQ(inheritable_since(before), std::vector<int>{});
    ::close(pending);
}

// EXPECT_EXIT runs the block in a child process. The child listens, checks its socket file exists
// and calls fatal, which must exit with kPanicExitStatus and print the message.
TEST(SingleInstanceFatal, AFailureThatEndsTheProcessRemovesTheSocketFile) {
    char pattern[] = "/tmp/zavo-si-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string path = (dir / "am_zavo_crm_si.sock").string();
    EXPECT_EXIT(
        {
            asio::io_context context;
            os::SingleInstance instance(path);
            if (instance.acquire({"zavo-crm"}, context.get_executor(), nullptr) == Outcome::Listening &&
                fs::exists(path))
                async::fatal("failed to start ZAVO CRM: cannot open the display");
        },
        ::testing::ExitedWithCode(async::kPanicExitStatus), "failed to start ZAVO CRM");
    // Back in the parent, the file the child made must be gone, so the exit through fatal removes
    // it.
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zavo
