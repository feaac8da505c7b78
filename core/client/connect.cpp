/*
 * Opens the daemon's socket in three steps: the path is checked before any connect, a busy queue
 * is waited out, and the peer's user is checked before the socket is handed over. A caller
 * therefore never holds a socket that failed either check.
 */
#include "core/client/connect.hpp"

#include "core/platform/peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <unistd.h>

#include <chrono>

namespace wyvel::client {
namespace {

constexpr auto busy_wait = std::chrono::milliseconds(20);

} // namespace

asio::awaitable<std::expected<DaemonSocket, ClientError>> connect_endpoint(std::filesystem::path endpoint,
                                                                           int busy_retries) {
    auto executor = co_await asio::this_coro::executor;
    auto place = platform::check_private_socket(endpoint);
    if (place.place == platform::SocketPlace::missing) co_return std::unexpected(ClientError::not_running());
    if (place.place == platform::SocketPlace::unsafe) co_return std::unexpected(ClientError::transport(place.problem));
    for (int attempt = 0;; ++attempt) {
        // Each attempt gets a fresh socket, so nothing of a failed connect carries over.
        DaemonSocket socket(executor);
        auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(endpoint.native()),
                                                  asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            if (!platform::peer_is_current_user(socket.native_handle())) {
                co_return std::unexpected(ClientError::not_running());
            }
            co_return std::move(socket);
        }
        // A full listen queue is the socket's form of a busy pipe.
        if (ec != asio::error::try_again || attempt >= busy_retries) {
            // `attempt` starts at 0, so 100 retries mean up to 101 connects with 100 waits of 20
            // ms between them, about 2 seconds.
            co_return std::unexpected(ClientError::not_running());
        }
        asio::steady_timer timer(executor, busy_wait);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

} // namespace wyvel::client
