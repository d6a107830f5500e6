#include "platform/net/tcp_account.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/os/os_error.h"

namespace zavo::net {
namespace {

// TCP_CLOSE of the kernel's connection states (the C library's
// <netinet/tcp.h> names it, but that header clashes with this one's).
constexpr std::uint8_t kStateClose = 7;

}  // namespace

Result<TcpAccount> tcp_account(int descriptor) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return fail(os::os_error_text(errno));
    return TcpAccount{info.tcpi_bytes_acked, info.tcpi_state == kStateClose};
}

}  // namespace zavo::net
