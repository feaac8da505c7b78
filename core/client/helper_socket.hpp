#pragma once
// The websocket link of the pair and voice helpers, over the daemon's socket.

#include "core/client/connect.hpp"

#include <boost/beast/websocket/stream.hpp>

#include <string>

namespace wyvel::client {

using HelperSocket = boost::beast::websocket::stream<DaemonSocket>;

// Opens the socket once (a busy one included, any failure is `NotRunning`) and performs the
// websocket handshake for `uri` (`ws://wyveld/v1/pair/helper`) within 10 s; a refused or late
// handshake is `Transport`.
asio::awaitable<std::expected<HelperSocket, ClientError>> connect_helper_socket(std::filesystem::path endpoint,
                                                                                std::string uri);

} // namespace wyvel::client
