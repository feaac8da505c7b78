/*
 * Opens a WebSocket to the daemon: the endpoint decides where it connects, while the URI only
 * supplies the host and path for the handshake.
 */
#include "core/client/helper_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/websocket.hpp>

namespace wyvel::client {

asio::awaitable<std::expected<HelperSocket, ClientError>> connect_helper_socket(std::filesystem::path endpoint,
                                                                                std::string uri) {
    std::string_view rest = uri;
    if (!rest.starts_with("ws://")) co_return std::unexpected(ClientError::transport("invalid websocket URI " + uri));
    rest.remove_prefix(5);
    auto slash = rest.find('/');
    std::string host(rest.substr(0, slash));
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

    auto socket = co_await connect_endpoint(std::move(endpoint), 0);
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    HelperSocket ws(std::move(*socket));
    // A daemon that accepts but never answers must not hold a helper forever.
    boost::beast::websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(10);
    // Once open, the connection may stay silent for any length of time without being closed.
    limits.idle_timeout = boost::beast::websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    auto [ec] = co_await ws.async_handshake(host, path, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ClientError::transport(ec.message()));
    co_return std::move(ws);
}

} // namespace wyvel::client
