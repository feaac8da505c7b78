#include "daemon/run_daemon.hpp"

#include "core/api/routes.hpp"
#include "core/api/server.hpp"
#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/config/config_file.hpp"
#include "core/engine/engine.hpp"
#include "core/store/open_store.hpp"
#include "daemon/single_instance.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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

// Ends on ctrl-c, SIGTERM or POST /v1/shutdown.
asio::awaitable<void> shutdown_signal(asio::signal_set& signals, engine::Engine& engine) {
    using namespace asio::experimental::awaitable_operators;
    co_await (signals.async_wait(asio::as_tuple(asio::use_awaitable)) || engine.shutdown.wait());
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

    auto instance = co_await acquire_single_instance(*endpoint, *data, launchd);
    if (!instance) co_return fail(instance.error());
    if (instance->outcome == LockOutcome::leave_running) co_return Status{};

    log::info(target, "wyveld starting", {{"data_dir", data->string()}});
    log::debug(target, "endpoint resolved", {{"socket", endpoint->string()}, {"launchd", launchd}});

    auto loaded = config::load_config(*data);
    if (!loaded) co_return fail(loaded.error().to_error().context("Couldn't start Quenlo"));

    auto engine = std::make_shared<engine::Engine>();
    engine->data_dir = *data;
    engine->config = std::move(loaded->config);

    auto open_store = [data = *data] {
        std::vector<store::StartupNotice> notices;
        auto handle = store::store_unavailable_notice(data, notices);
        // Notifications come with the engine's notification list; until then the log carries them.
        for (const auto& notice : notices) log::warn(target, "store notice", {{"key", notice.key}, {"text", notice.text}});
        return handle;
    };
    auto store = co_await run_blocking(std::move(open_store));
    if (store) engine->store = std::move(*store);
    auto router = std::make_shared<const api::Router>(api::build_router(engine));
    auto server = api::ApiServer::open(executor, *endpoint, router);
    if (!server) co_return fail(std::move(server.error()).context("Couldn't start Quenlo's API"));
    (*server)->start();

    co_await shutdown_signal(signals, *engine);

    log::info(target, "wyveld stopping");
    (*server)->stop();
    engine->events.close(); // open event streams end cleanly
    co_await (*server)->drain(std::chrono::seconds(1));
    if (engine->store) {
        auto close = [handle = *engine->store] { store::close_store(handle); };
        co_await run_blocking(std::move(close));
    }
    engine.reset();
    co_return co_await release_single_instance(*data, std::move(*instance));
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
