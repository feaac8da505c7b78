#include "daemon/run_daemon.hpp"

#include "core/api/routes.hpp"
#include "core/runtimes/php/php_servers.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/api/server.hpp"
#include "core/base/log.hpp"
#include "core/base/task.hpp"
#include "core/client/endpoint.hpp"
#include "core/config/config_file.hpp"
#include "core/dns/dns_server.hpp"
#include "core/downloads/http_client.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/process_relay.hpp"
#include "core/platform/processes.hpp"
#include "core/ports/free_port.hpp"
#include "core/services/service_control.hpp"
#include "core/sites/folder_watch.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/open_store.hpp"
#include "core/tasks/task_ops.hpp"
#include "core/tasks/task_routes.hpp"
#include "core/tasks/task_state.hpp"
#include "core/supervisor/supervisor.hpp"
#include "daemon/command_shims.hpp"
#include "daemon/env_port.hpp"
#include "daemon/leaf_upkeep.hpp"
#include "daemon/proxy_listener.hpp"
#include "daemon/proxy_start.hpp"
#include "daemon/side_listeners.hpp"
#include "daemon/single_instance.hpp"
#include "daemon/store_upkeep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <openssl/ssl.h>

#include <algorithm>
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

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void set_ports_fallback(engine::Engine& engine, bool fallback) {
    engine::update_listening(engine, [fallback](engine::Listening& l) { l.fallback = fallback; });
    engine::emit_state_changed(engine);
}

void publish_ports(engine::Engine& engine, std::uint16_t http, std::uint16_t https, std::uint16_t dns) {
    engine::update_listening(engine, [=](engine::Listening& l) {
        l.http = http;
        l.https = https;
        l.dns = dns;
    });
    // The sites registry learns the HTTPS and DNS ports once it lands.
    engine::emit_state_changed(engine);
}

// A start that fails once the engine exists still closes the store, so no save is lost.
asio::awaitable<Status> abandon_start(std::shared_ptr<engine::Engine> engine, Error error) {
    if (engine->store) {
        auto close = [handle = *engine->store] { store::close_store(handle); };
        co_await run_blocking(std::move(close));
    }
    co_return fail(std::move(error));
}

} // namespace

asio::awaitable<Status> run_daemon() {
    // Catch the stop signals first so that a stop during start-up is orderly too.
    auto executor = co_await asio::this_coro::executor;
    // Listeners serve their connections beside this task, not on its strand.
    const auto io = unstranded(executor);
    asio::signal_set signals(executor, SIGINT, SIGTERM);
    log::init("info");
    const auto open_files = platform::raise_open_files_limit();
    if (auto tls = install_tls_provider(); !tls) co_return tls;

    auto data = client::data_dir();
    if (!data) co_return fail(data.error().to_error());
    const bool launchd = std::getenv("WYVEL_LAUNCHD") != nullptr;
    auto endpoint = client::socket_path(*data);
    if (!endpoint) co_return fail(endpoint.error().to_error());

    auto instance = co_await acquire_single_instance(*endpoint, *data, launchd);
    if (!instance) co_return fail(instance.error());
    if (instance->outcome == LockOutcome::leave_running) co_return Status{};

    log::debug(target, "endpoint resolved", {{"socket", endpoint->string()}, {"launchd", launchd}});
    const auto started_at = std::chrono::steady_clock::now();

    // No process of an earlier run is ended here; the DNS server frees its own port.
    log::info(target, "stopped leftovers", {{"elapsed_ms", std::int64_t{0}}});

    auto step = std::chrono::steady_clock::now();
    auto start_engine = [data = *data] { return engine::engine_start(data); };
    auto started = co_await run_blocking(std::move(start_engine));
    if (!started) co_return fail(std::move(started.error()).context("Couldn't start Quenlo"));
    // The engine's sentence already holds its cause; one line of it is enough.
    if (!*started) co_return fail(Error(started->error().text()).context("Couldn't start Quenlo"));
    auto engine = std::move(**started);
    engine->logs = std::make_shared<supervisor::LogBuffer>();
    engine->supervisor = std::make_shared<supervisor::Supervisor>(executor, engine->logs);
    asio::co_spawn(executor, engine::relay_process_status(engine), asio::detached);
    // The first table, and what the folder watch compares its first look with.
    auto folder_watch = std::make_shared<sites::FolderWatch>();
    auto first_refresh = [engine, folder_watch] {
        sites::refresh_sites(*engine);
        sites::prime_folder_watch(*engine, *folder_watch);
    };
    co_await run_blocking(std::move(first_refresh));
    log::info(target, "engine ready", {{"elapsed_ms", elapsed_ms(step)}});

    const auto settings = engine::config_snapshot(*engine);
    std::uint16_t http_port = env_port("WYVEL_HTTP_PORT").value_or(settings.ports.http);
    std::uint16_t https_port = env_port("WYVEL_HTTPS_PORT").value_or(settings.ports.https);
    const std::uint16_t dns_port = env_port("WYVEL_DNS_PORT").value_or(settings.ports.dns);

    step = std::chrono::steady_clock::now();
    auto http = bind_listener(io, http_port, 8080);
    if (!http) co_return co_await abandon_start(engine, std::move(http.error()));
    auto https = bind_listener(io, https_port, 8443);
    if (!https) co_return co_await abandon_start(engine, std::move(https.error()));
    log::info(target, "ports bound", {{"elapsed_ms", elapsed_ms(step)}});
    set_ports_fallback(*engine, http->used_fallback || https->used_fallback);

    boost::system::error_code ec;
    http_port = http->acceptor.local_endpoint(ec).port();
    if (ec) co_return co_await abandon_start(engine, system_error("couldn't read the HTTP listener's address", ec));
    https_port = https->acceptor.local_endpoint(ec).port();
    if (ec) co_return co_await abandon_start(engine, system_error("couldn't read the HTTPS listener's address", ec));
    log::info(target, "wyveld starting",
              {{"http", http_port},
               {"https", https_port},
               {"dns", dns_port},
               {"home", data->string()}});
    if (auto php = runtimes::php::start_php(*engine); !php) co_return co_await abandon_start(engine, std::move(php.error()));
    auto share_port = start_proxy(io, engine, std::move(http->acceptor), std::move(https->acceptor),
                                  {https_port, dns_port});
    if (!share_port) co_return co_await abandon_start(engine, std::move(share_port.error()));
    engine::update_listening(*engine, [&](engine::Listening& l) { l.share = *share_port; });
    publish_ports(*engine, http_port, https_port, dns_port);
    // The DNS server keeps itself alive; it ends only with the daemon.
    dns::DnsServerSettings dns_settings;
    dns_settings.port = dns_port;
    dns_settings.tld = settings.tld;
    dns_settings.data_dir = *data;
    auto dns_server = spawn(io, dns::run_dns_server(std::move(dns_settings), engine), OnDrop::abort);
    auto leaf_upkeep = spawn(executor, run_leaf_upkeep(engine), OnDrop::abort);

    services::start_enabled_services(engine);

    engine->tasks = std::make_shared<tasks::TaskState>();
    auto task_sweep = spawn(executor, tasks::run_task_sweep(engine), OnDrop::abort);

    runtimes::start_runtimes(*engine);
    auto routes = api::build_router(engine);
    tasks::add_routes(routes);
    runtimes::add_routes(routes);
    auto router = std::make_shared<const api::Router>(std::move(routes));
    // A quarter of the descriptors at most, so children, files and the other listeners keep theirs.
    api::ApiLimits limits;
    limits.connections = std::clamp<std::size_t>(open_files / 4, 16, limits.connections);
    auto server = api::ApiServer::open(io, *endpoint, router, limits);
    if (!server) {
        co_return co_await abandon_start(engine, std::move(server.error()).context("Couldn't start Quenlo's API"));
    }
    (*server)->start();
    log::info(target, "API starting", {{"since_start_ms", elapsed_ms(started_at)}});

    if (auto client = cli_exe_path()) {
        auto shims = [data = *data, client = *client] { write_command_shims(data, client); };
        co_await run_blocking(std::move(shims));
    }
    start_side_listeners(executor, engine);
    auto upkeep = start_store_upkeep(io, engine, env_upkeep_cycle());
    asio::co_spawn(executor, sites::reconcile_changed_sites(engine, folder_watch), asio::detached);
    // Background starters (default PHP, webhooks, PHP rebuild check, backups) wait for their
    // subsystems.

    co_await shutdown_signal(signals, *engine);

    log::info(target, "wyveld stopping");
    downloads::stop_all_transfers();
    dns_server.abort();
    task_sweep.abort();
    leaf_upkeep.abort();
    (*server)->stop();
    engine->events.close(); // open event streams end cleanly
    co_await (*server)->drain(std::chrono::seconds(1));
    // Databases get their own clean stop before the daemon lets go of anything.
    co_await supervisor::stop_all_processes(engine->supervisor);
    // The children those ports were reserved for are gone by now.
    ports::release_port_reservations();
    upkeep.stop();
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
