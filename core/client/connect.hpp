#pragma once
// Opening a connection to the daemon's socket, shared by plain requests and the event stream.

#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>

namespace wyvel::client {

using DaemonSocket = asio::local::stream_protocol::socket;

// Connects to `endpoint`, retrying a full listen queue `busy_retries` times 20 ms apart. Any other
// failure, and a peer that isn't this user, is `NotRunning`; a socket or run folder that isn't
// private to this user is `Transport`, and nothing is sent.
asio::awaitable<std::expected<DaemonSocket, ClientError>> connect_endpoint(std::filesystem::path endpoint,
                                                                           int busy_retries = 100);

} // namespace wyvel::client
