/*
 * Races a connect against a steady timer of `limit` in one parallel group. wait_for_one cancels
 * whichever operation is still pending when the other completes. The socket is closed either way,
 * so no descriptor outlives the probe.
 */
#include "platform/net/tcp_probe.h"

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zavo::net {

async::Task<bool> tcp_port_open(Ipv4Address address, std::uint16_t port, async::Duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    asio::steady_timer timer(executor, limit);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(address.octets), port);
    // Whichever ends first cancels the other: a connect still pending at
    // the limit is abandoned and its descriptor closed below.
    auto [order, connect_error, timer_error] =
        co_await asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::experimental::deferred),
                                                         timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // order[0] is the index of the operation that finished first. If the timer wins, order[0] is 1
    // and the answer is false.
    const bool open = order[0] == 0 && !connect_error;
    std::error_code ignored;
    socket.close(ignored);
    co_return open;
}

}  // namespace zavo::net
