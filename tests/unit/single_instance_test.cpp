#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zavo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(SocketPath, DotsAndDashesBecomeUnderscores) {
    EXPECT_EQ(socket_path("am.zavo.crm"), "/tmp/am_zavo_crm_si.sock");
    EXPECT_EQ(socket_path("am.zavo-crm.dev-1"), "/tmp/am_zavo_crm_dev_1_si.sock");
}

// A bound Unix socket at `path`; closed at once when `keep_open` is false,
// which leaves a stale socket file behind.
int bind_raw(const std::string& path, bool keep_open) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    if (keep_open) {
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }
    ::close(fd);
    return -1;
}

std::string read_all(int fd) {
    std::string data;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
    return data;
}

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zavo-si-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = (dir_ / "am_zavo_crm_si.sock").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string path_;
    asio::io_context context_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsDirectoryAndArguments) {
    const int server = bind_raw(path_, true);
    SingleInstance later(path_);
    const std::vector<std::string> args = {"/opt/zavo/zavo-crm", "--flag", "two words", ""};
    EXPECT_EQ(later.acquire(args, context_.get_executor(), nullptr), SingleInstance::Outcome::HandedOver);
    const int connection = ::accept(server, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_EQ(read_all(connection), fs::current_path().string() + "\0\0/opt/zavo/zavo-crm\0--flag\0two words\0"s);
    ::close(connection);
    ::close(server);
    later.release();
    EXPECT_TRUE(fs::exists(path_)) << "a handing-over instance must not remove the socket of the running one";
}

TEST_F(SingleInstanceTest, FirstListensAndItsHandlerGetsTheSecondLaunch) {
    std::vector<std::string> got_args;
    std::string got_cwd;
    SingleInstance first(path_);
    ASSERT_EQ(first.acquire({"/usr/bin/zavo-crm"}, context_.get_executor(),
                            [&](std::vector<std::string> args, std::string cwd) {
                                got_args = std::move(args);
                                got_cwd = std::move(cwd);
                                first.release();
                            }),
              SingleInstance::Outcome::Listening);

    SingleInstance second(path_);
    EXPECT_EQ(second.acquire({"/usr/bin/zavo-crm", "zavo://x"}, context_.get_executor(), nullptr),
              SingleInstance::Outcome::HandedOver);
    context_.run();  // ends once the handler has released the listener
    EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/zavo-crm", "zavo://x"}));
    EXPECT_EQ(got_cwd, fs::current_path().string());
    EXPECT_FALSE(fs::exists(path_)) << "the listening instance removes its socket on release";
}

TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced) {
    bind_raw(path_, false);
    ASSERT_TRUE(fs::exists(path_));
    SingleInstance first(path_);
    EXPECT_EQ(first.acquire({"zavo-crm"}, context_.get_executor(), nullptr), SingleInstance::Outcome::Listening);
    SingleInstance second(path_);
    EXPECT_EQ(second.acquire({"zavo-crm"}, context_.get_executor(), nullptr), SingleInstance::Outcome::HandedOver);
}

TEST_F(SingleInstanceTest, UnusableSocketPathStartsWithoutTheGuard) {
    const std::string too_long = (dir_ / std::string(120, 's')).string();
    SingleInstance alone(too_long);
    EXPECT_EQ(alone.acquire({"zavo-crm"}, context_.get_executor(), nullptr), SingleInstance::Outcome::Alone);
    SingleInstance no_dir((dir_ / "missing" / "x.sock").string());
    EXPECT_EQ(no_dir.acquire({"zavo-crm"}, context_.get_executor(), nullptr), SingleInstance::Outcome::Alone);
}

}  // namespace
}  // namespace zavo
