#pragma once
// The HTTPS listener's accept loop: each connection gets its TLS handshake with the shared
// settings, so every local name is served its own certificate.

#include "core/base/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace wyvel::ca {
class TlsSettings;
}

namespace wyvel::daemon {

// Serves connections on `acceptor` until the runtime stops.
void start_https_listener(asio::any_io_executor executor, asio::ip::tcp::acceptor acceptor,
                          std::shared_ptr<const ca::TlsSettings> settings);

} // namespace wyvel::daemon
