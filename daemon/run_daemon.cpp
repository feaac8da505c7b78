#include "daemon/run_daemon.hpp"

#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

// OpenSSL 3 keeps one process-wide default provider; initialising loads it once, and a second call
// leaves the one already there.
Status install_tls_provider() {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return fail("couldn't set up the TLS library");
    }
    return {};
}

} // namespace

asio::awaitable<Status> run_daemon() {
    // Catch the stop signals first so that a stop during start-up is orderly too.
    auto executor = co_await asio::this_coro::executor;
    asio::signal_set signals(executor, SIGINT, SIGTERM);
    log::init("info");
    if (auto tls = install_tls_provider(); !tls) co_return tls;
    auto data = client::data_dir();
    if (!data) co_return fail(data.error().to_error());
    const bool launchd = std::getenv("WYVEL_LAUNCHD") != nullptr;
    auto endpoint = client::socket_path(*data);
    if (!endpoint) co_return fail(endpoint.error().to_error());

    log::info(target, "wyveld starting", {{"data_dir", data->string()}});
    log::debug(target, "endpoint resolved", {{"socket", endpoint->string()}, {"launchd", launchd}});

    auto [ec, signal] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(system_error("waiting for a stop signal", ec));
    log::info(target, "wyveld stopping", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}});
    co_return Status{};
}

int daemon_main() {
    // A client that hangs up mid-answer must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    Status result = runtime->block_on(run_daemon);
    runtime->stop();
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().detailed().c_str());
    return 1;
}

} // namespace wyvel::daemon
