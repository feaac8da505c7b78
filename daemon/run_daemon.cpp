#include "daemon/run_daemon.hpp"

#include "core/api/event.hpp"
#include "core/api/server.hpp"
#include "core/base/async/connection_gate.hpp"
#include "core/base/free_memory.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/base/task_group.hpp"
#include "core/client/endpoint.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/service_settings.hpp"
#include "core/downloads/http_client.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/process_marks.hpp"
#include "core/platform/processes.hpp"
#include "core/ports/free_port.hpp"
#include "core/project/trust_state.hpp"
#include "core/sites/folders/folder_watch.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"
#include "core/store/open_store.hpp"
#include "core/supervisor/child_records.hpp"
#include "core/supervisor/supervisor.hpp"
#include "daemon/command_shims.hpp"
#include "daemon/engine_start.hpp"
#include "daemon/env_port.hpp"
#include "daemon/discarded_sweep.hpp"
#include "daemon/leaf_upkeep.hpp"
#include "daemon/process_relay.hpp"
#include "daemon/proxy_listener.hpp"
#include "daemon/proxy_start.hpp"
#include "daemon/side_listeners.hpp"
#include "daemon/single_instance.hpp"
#include "daemon/store_upkeep.hpp"
#include "daemon/subsystems.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <set>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

std::filesystem::path child_records_folder(const std::filesystem::path& data) { return client::run_dir(data) / "children"; }
// How long one subsystem's tasks get to end once asked to.
constexpr std::chrono::milliseconds task_stop_limit{5000};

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
    co_await (signals.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown_of(engine).wait());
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

// The groups the daemon started, in order; stopped last first, each with its own time limit.
class Groups {
public:
    void started(std::string_view name, TaskGroup& group) { groups_.emplace_back(name, &group); }

    asio::awaitable<void> stop_all() {
        for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
            const bool ended = co_await it->second->stop(task_stop_limit);
            if (!ended) {
                log::warn(target, "tasks didn't end in time", {{"group", std::string(it->first)}});
            }
        }
        groups_.clear();
    }

private:
    std::vector<std::pair<std::string_view, TaskGroup*>> groups_;
};

enum class Stage { start, late_start };

// Runs one stage of the subsystems in list order. Each subsystem gets a task group of its own,
// kept with the daemon's for the stop.
class SubsystemStarts {
public:
    SubsystemStarts(std::shared_ptr<engine::Engine> engine, asio::any_io_executor executor, asio::any_io_executor io,
                    Groups& groups)
        : engine_(std::move(engine)), executor_(std::move(executor)), io_(std::move(io)), groups_(groups) {}

    // From where the stage's last run ended up to the subsystem named `until` (not run), or to the
    // end of the list.
    asio::awaitable<Status> run(Stage stage, std::string_view until = {}) {
        const auto list = subsystems();
        if (auto wrong = engine::misordered(list)) co_return fail(*wrong);
        if (tasks_.empty()) {
            for (std::size_t i = 0; i < list.size(); ++i) tasks_.push_back(std::make_unique<TaskGroup>());
        }
        auto& next = stage == Stage::start ? next_start_ : next_late_start_;
        for (; next < list.size() && list[next].name != until; ++next) {
            const auto i = next;
            const auto& subsystem = list[i];
            const auto step = stage == Stage::start ? subsystem.start : subsystem.late_start;
            if (!step) continue;
            if (!kept_.contains(i)) {
                groups_.started(subsystem.name, *tasks_[i]);
                kept_.insert(i);
            }
            engine::SubsystemStart start{engine_, executor_, io_, tasks_[i].get(),
                                         [this](std::string_view name, TaskGroup& group) { groups_.started(name, group); }};
            const auto began = std::chrono::steady_clock::now();
            auto started = co_await step(start);
            if (!started) co_return fail(std::move(started.error()).context("couldn't start " + std::string(subsystem.name)));
            log::debug(target, "subsystem started",
                       {{"name", std::string(subsystem.name)}, {"late", stage == Stage::late_start},
                        {"elapsed_us", std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()}});
        }
        co_return Status{};
    }

private:
    std::shared_ptr<engine::Engine> engine_;
    asio::any_io_executor executor_;
    asio::any_io_executor io_;
    Groups& groups_;
    std::vector<std::unique_ptr<TaskGroup>> tasks_;
    std::set<std::size_t> kept_;
    std::size_t next_start_ = 0;
    std::size_t next_late_start_ = 0;
};

asio::awaitable<void> close_store(std::shared_ptr<engine::Engine> engine) {
    if (!store_of(*engine)) co_return;
    auto close = [handle = *store_of(*engine)] { store::close_store(handle); };
    co_await run_blocking(std::move(close));
}

// A start that fails once the engine exists still ends what it started and closes the store, so
// no save is lost.
asio::awaitable<Status> abandon_start(std::shared_ptr<engine::Engine> engine, Groups* groups, Error error) {
    co_await groups->stop_all();
    co_await supervisor::shut_down_supervisor(supervisor_of(*engine), task_stop_limit);
    co_await close_store(engine);
    co_return fail(std::move(error));
}

// What an earlier daemon of this folder started and left running (it was killed, so it couldn't
// end them); the DNS server and each service still end leftovers that hold their own ports and
// were never recorded.
asio::awaitable<void> end_leftovers(std::filesystem::path data) {
    const auto step = std::chrono::steady_clock::now();
    if (auto ended = co_await supervisor::end_recorded_leftovers(child_records_folder(data)); ended > 0)
        log::info(target, "ended processes an earlier run left behind", {{"count", static_cast<std::int64_t>(ended)}});
    // And what its terminals and scratchpad runs started, whichever group or session they left for.
    auto end_marked = [prefix = platform::process_mark_prefix(data)] { return platform::end_marked_processes(prefix, true); };
    if (auto ended = co_await run_blocking(std::move(end_marked)); ended && *ended > 0)
        log::info(target, "ended processes an earlier run's terminals and runs left behind",
                  {{"count", static_cast<std::int64_t>(*ended)}});
    log::info(target, "stopped leftovers", {{"elapsed_ms", elapsed_ms(step)}});
}

// The engine with its supervisor, its process status relay and its first site table.
asio::awaitable<Result<std::shared_ptr<engine::Engine>>> start_engine(std::filesystem::path data,
                                                                      TaskGroup* relay,
                                                                      std::shared_ptr<sites::FolderWatch> watch) {
    auto executor = co_await asio::this_coro::executor;
    auto start = [data] { return engine_start(data); };
    auto started = co_await run_blocking(std::move(start));
    if (!started) co_return fail(std::move(started.error()).context("Couldn't start Quenlo"));
    // The engine's sentence already holds its cause; one line of it is enough.
    if (!*started) co_return fail(Error(started->error().text()).context("Couldn't start Quenlo"));
    auto engine = std::move(**started);
    logs_of(*engine) = std::make_shared<supervisor::LogBuffer>();
    supervisor_of(*engine) = std::make_shared<supervisor::Supervisor>(executor, logs_of(*engine));
    supervisor_of(*engine)->keep_child_records(child_records_folder(data));
    relay->spawn(executor, relay_process_status(engine));
    relay->spawn(executor, relay_log_lines(engine));
    // The first table, and what the folder watch compares its first look with.
    auto first_refresh = [engine, watch] {
        project::forget_gone_trusted_folders(data_dir_of(*engine));
        sites::refresh_sites(*engine);
        sites::prime_folder_watch(*engine, *watch);
    };
    co_await run_blocking(std::move(first_refresh));
    co_return engine;
}

struct BoundProxyPorts {
    BoundListener http;
    BoundListener https;
    std::uint16_t http_port = 0;
    std::uint16_t https_port = 0;
};

// Binds the HTTP and HTTPS ports, falling back to 8080 and 8443 when set-up is needed.
Result<BoundProxyPorts> bind_proxy_ports(asio::any_io_executor executor, engine::Engine& engine,
                                    const config::Config& settings) {
    const std::uint16_t http_port = env_port("WYVEL_HTTP_PORT").value_or(settings.ports->http);
    const std::uint16_t https_port = env_port("WYVEL_HTTPS_PORT").value_or(settings.ports->https);
    auto http = bind_listener(executor, http_port, 8080);
    if (!http) return fail(std::move(http.error()));
    auto https = bind_listener(executor, https_port, 8443);
    if (!https) return fail(std::move(https.error()));
    set_ports_fallback(engine, http->used_fallback || https->used_fallback);
    boost::system::error_code ec;
    const auto http_bound = http->acceptor.local_endpoint(ec).port();
    if (ec) return fail(system_error("couldn't read the HTTP listener's address", ec));
    const auto https_bound = https->acceptor.local_endpoint(ec).port();
    if (ec) return fail(system_error("couldn't read the HTTPS listener's address", ec));
    return BoundProxyPorts{std::move(*http), std::move(*https), http_bound, https_bound};
}

// Every step ends even when one before it couldn't: the store is closed and the instance lock
// released last, once nothing can write any more.
asio::awaitable<void> shut_down(std::shared_ptr<engine::Engine> engine, std::shared_ptr<api::ApiServer> server,
                                Groups* groups, StoreUpkeep* upkeep) {
    downloads::stop_all_transfers();
    server->stop();
    events_of(*engine)->close();  // open event streams end cleanly
    co_await server->drain(std::chrono::seconds(1));
    const auto list = subsystems();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->stop) it->stop(*engine);
    }
    co_await groups->stop_all();
    // Databases get their own clean stop before the daemon lets go of anything.
    co_await supervisor::shut_down_supervisor(supervisor_of(*engine), task_stop_limit);
    // The children those ports were reserved for are gone by now.
    ports::release_port_reservations();
    upkeep->stop();
    co_await save_all_traffic(engine);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->close) co_await it->close(engine);
    }
    co_await close_store(engine);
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
    set_connection_budget(open_files);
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

    // The daemon's own long-lived work; the subsystems' groups live in their state.
    TaskGroup relay, proxy_loops, leaf_upkeep, discarded_sweep, side_loops;
    Groups groups;
    groups.started("process relay", relay);
    auto step = std::chrono::steady_clock::now();
    auto folder_watch = std::make_shared<sites::FolderWatch>();
    // The engine's start runs no program, so the leftovers end while it opens the stores; both
    // are done before any subsystem starts one.
    using namespace asio::experimental::awaitable_operators;
    auto started = co_await (end_leftovers(*data) && start_engine(*data, &relay, folder_watch));
    if (!started) {
        co_await groups.stop_all();
        co_return fail(std::move(started.error()));
    }
    auto engine = std::move(*started);
    co_await restore_saved_traffic(engine);
    log::info(target, "engine ready", {{"elapsed_ms", elapsed_ms(step)}});

    const auto settings = engine::config_snapshot(*engine);
    const std::uint16_t dns_port = env_port("WYVEL_DNS_PORT").value_or(settings.ports->dns);
    step = std::chrono::steady_clock::now();
    auto proxy = bind_proxy_ports(io, *engine, settings);
    if (!proxy) co_return co_await abandon_start(engine, &groups, std::move(proxy.error()));
    log::info(target, "ports bound", {{"elapsed_ms", elapsed_ms(step)}});
    log::info(target, "wyveld starting",
              {{"http", proxy->http_port},
               {"https", proxy->https_port},
               {"dns", dns_port},
               {"home", data->string()}});

    // Site servers take the collectors' ports into their environment when they start.
    SidePorts side_ports;
    side_ports.dumps = env_port("WYVEL_DUMPS_PORT").value_or(side_ports.dumps);
    side_ports.otlp = env_port("WYVEL_OTLP_PORT").value_or(side_ports.otlp);
    auto side_acceptors = bind_side_listeners(executor, *engine, side_ports);

    // What the site proxy's first requests need (PHP's servers) starts before it listens.
    SubsystemStarts starts(engine, executor, io, groups);
    if (auto early = co_await starts.run(Stage::start, "proxy"); !early) {
        co_return co_await abandon_start(engine, &groups, std::move(early.error()));
    }
    auto share_port = start_proxy(proxy_loops, io, engine, std::move(proxy->http.acceptor), std::move(proxy->https.acceptor),
                                  {proxy->https_port, dns_port});
    groups.started("proxy listeners", proxy_loops);
    if (!share_port) co_return co_await abandon_start(engine, &groups, std::move(share_port.error()));
    engine::update_listening(*engine, [&](engine::Listening& l) { l.share = *share_port; });
    publish_ports(*engine, proxy->http_port, proxy->https_port, dns_port);

    if (auto started = co_await starts.run(Stage::start); !started) {
        co_return co_await abandon_start(engine, &groups, std::move(started.error()));
    }
    leaf_upkeep.spawn(executor, run_leaf_upkeep(engine));
    groups.started("certificate upkeep", leaf_upkeep);
    // Nobody waits for it: the start goes on at once.
    discarded_sweep.spawn(executor, sweep_discarded_copies(*data));
    groups.started("discarded copies", discarded_sweep);

    auto router = std::make_shared<const api::Router>(build_router(engine));
    router_of(*engine) = router;
    // A quarter of the descriptors at most, so children, files and the other listeners keep theirs.
    api::ApiLimits limits;
    limits.connections = std::clamp<std::size_t>(open_files / 4, 16, limits.connections);
    auto server = api::ApiServer::open(io, *endpoint, router, limits);
    if (!server) {
        co_return co_await abandon_start(engine, &groups, std::move(server.error()).context("Couldn't start Quenlo's API"));
    }
    (*server)->start();
    log::info(target, "API starting", {{"since_start_ms", elapsed_ms(started_at)}});
    if (auto client = cli_exe_path()) {
        auto shims = [data = *data, client = *client] { write_command_shims(data, client); };
        co_await run_blocking(std::move(shims));
    }
    serve_side_listeners(side_loops, executor, engine, std::move(side_acceptors));
    groups.started("side listeners", side_loops);
    auto upkeep = start_store_upkeep(io, engine, env_upkeep_cycle());
    auto late = co_await starts.run(Stage::late_start);
    sites_of(*engine)->tasks.spawn(executor, sites::reconcile_changed_sites(engine, folder_watch));
    groups.started("sites", sites_of(*engine)->tasks);
    // Start-up's code (migrations, every subsystem's start) runs once; only what runs next comes back.
    if (late) give_back_code_pages();

    if (late) co_await shutdown_signal(signals, *engine);
    else log::error(target, "a subsystem couldn't start", {{"error", late.error().detailed()}});
    log::info(target, "wyveld stopping");
    co_await shut_down(engine, *server, &groups, &upkeep);
    engine.reset();
    auto released = co_await release_single_instance(*data, std::move(*instance));
    if (!late) co_return fail(std::move(late.error()));
    co_return released;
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
