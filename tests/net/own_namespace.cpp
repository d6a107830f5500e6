// The process leaves the machine's network before any test runs.
#include "own_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/os/child_process.h"

namespace zavo::testing {
namespace {

// Carries the parent's network namespace link across the re-exec, and its presence marks the
// second run.
constexpr const char* kParentNamespace = "ZAVO_NET_TESTS_PARENT_NAMESPACE";

// Reads the text of the /proc/self/ns/net link, which identifies the namespace. On error it gives
// an empty string rather than throwing.
std::string network_namespace() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/net", error).string();
}

// Splits on whitespace only, with no quoting, so no single word can contain a space.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

}  // namespace

::testing::AssertionResult ip(const std::string& command) {
    os::ToolRun run{.program = "/usr/sbin/ip", .arguments = words(command)};
    run.time_limit = std::chrono::seconds(10);
    auto outcome = os::run_tool(run);
    if (outcome && outcome->succeeded()) return ::testing::AssertionSuccess();
    // A run that could not be made reports its own error, while a run that ended badly reports its
    // standard error.
    return ::testing::AssertionFailure() << "ip " << command << ": " << (outcome ? outcome->err : outcome.error());
}

::testing::AssertionResult NetworkSetup::add(const std::string& object, const std::string& rest) {
    auto added = ip(object + " add " + rest);
    if (!added) return added;
    // A link goes by its name; the rest by the words they were added with.
    undo_.push_back(object == "link" ? "link del " + words(rest).front() : object + " del " + rest);
    return added;
}

NetworkSetup::~NetworkSetup() {
    // Undone newest first, so an address goes before the link it sits on. Failures during undo are
    // ignored.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (void)ip(*it);
}

Listener::Listener(const std::string& address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A failed bind or listen only marks the test as failed; the object still exists and closes
    // its descriptor on destruction.
    const bool listening =
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 && ::listen(fd_, 16) == 0;
    EXPECT_TRUE(listening) << address << ":" << port << ": " << std::strerror(errno);
}

Listener::~Listener() { ::close(fd_); }

Tunnel::Tunnel(const std::string& name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << "/dev/net/tun: " << std::strerror(errno);
    ifreq request{};
    // The name is cut to IFNAMSIZ - 1 characters, so the request always ends in a terminating
    // zero. IFF_NO_PI gives packets without the extra packet-information header.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    EXPECT_EQ(::ioctl(fd_, TUNSETIFF, &request), 0) << name << ": " << std::strerror(errno);
}

Tunnel::~Tunnel() { ::close(fd_); }

ProcHidden::ProcHidden() {
    // Mounts an empty tmpfs over /proc, so process entries cannot be seen until the destructor
    // detaches it.
    EXPECT_EQ(::mount("zavo-no-proc", "/proc", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
}

// MNT_DETACH unmounts even while something still uses /proc.
ProcHidden::~ProcHidden() { ::umount2("/proc", MNT_DETACH); }

}  // namespace zavo::testing

// Outside a namespace of its own, the binary starts itself again under
// unshare: new user, network and mount namespaces, mounts private. The
// parent's namespace is passed on so the child can prove it left it.
int main(int argc, char** argv) {
    using namespace zavo::testing;
    const char* parent = std::getenv(kParentNamespace);
    const std::string here = network_namespace();
    // On the first run, the current namespace is recorded and the process is replaced by unshare,
    // which runs this same binary with the same arguments.
    if (parent == nullptr) {
        ::setenv(kParentNamespace, here.c_str(), 1);
        // Our own path, read now: unshare's /proc/self/exe would be unshare.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // --map-root-user makes the caller root inside the new user namespace, which lets it
        // create the network and mount namespaces without privilege outside.
        std::vector<char*> command = {const_cast<char*>("/usr/bin/unshare"),
                                      const_cast<char*>("--user"),
                                      const_cast<char*>("--map-root-user"),
                                      const_cast<char*>("--net"),
                                      const_cast<char*>("--mount"),
                                      const_cast<char*>("--propagation"),
                                      const_cast<char*>("private"),
                                      const_cast<char*>("--"),
                                      self.data()};
        for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
        command.push_back(nullptr);
        ::execv(command[0], command.data());
        // execv returns only on failure.
        std::perror("unshare");
        return 1;
    }
    // An empty or unchanged link means no new network namespace was entered, and the tests refuse
    // to touch the machine's own network.
    if (here.empty() || here == parent) {
        std::fprintf(stderr, "not in a network namespace of its own: refusing to run\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The new namespace's loopback starts down, so it must be brought up before any test binds to
    // it.
    if (const auto up = ip("link set lo up"); !up) {
        std::fprintf(stderr, "%s\n", up.message());
        return 1;
    }
    return RUN_ALL_TESTS();
}
