#include "daemon/https_listener.hpp"

#include "core/base/log.hpp"
#include "core/ca/tls_settings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>

namespace wyvel::daemon {
namespace {

using asio::ip::tcp;

constexpr std::string_view target = "wyveld";
// A client that doesn't finish its handshake in this time loses the connection.
constexpr auto handshake_time_limit = std::chrono::seconds(10);
constexpr auto shutdown_time_limit = std::chrono::seconds(2);

// A new reference to the settings' context, for an owner that frees it.
SSL_CTX* new_reference(const ca::TlsSettings& settings) {
    SSL_CTX_up_ref(settings.context());
    return settings.context();
}

// The settings' context in the form Asio streams take. The settings stay alive with it: the
// handshake callback reads the authority they hold.
struct Served {
    explicit Served(std::shared_ptr<const ca::TlsSettings> s) : settings(std::move(s)), context(new_reference(*settings)) {}

    std::shared_ptr<const ca::TlsSettings> settings;
    asio::ssl::context context;
};

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Served> served) {
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream(boost::beast::tcp_stream(std::move(socket)),
                                                               served->context);
    boost::beast::get_lowest_layer(stream).expires_after(handshake_time_limit);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        log::debug(target, "TLS handshake failed", {{"error", ec.message()}});
        co_return;
    }
    // The site proxy takes over the connection here once it lands.
    boost::beast::get_lowest_layer(stream).expires_after(shutdown_time_limit);
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Served> served) {
    for (;;) {
        // Each connection on a strand of its own: the stream's time limit races its I/O.
        auto [ec, socket] =
            co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: wait a little rather than spin.
            log::warn(target, "HTTPS accept failed", {{"error", ec.message()}});
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), served), asio::detached);
    }
}

} // namespace

void start_https_listener(asio::any_io_executor executor, tcp::acceptor acceptor,
                          std::shared_ptr<const ca::TlsSettings> settings) {
    auto served = std::make_shared<Served>(std::move(settings));
    asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(served)), asio::detached);
}

} // namespace wyvel::daemon
