#include "core/calls/oauth_sign_in.hpp"
#include "daemon/proxy_start.hpp"

#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/ca/tls_settings.hpp"
#include "core/engine/engine.hpp"
#include "core/proxy/listeners.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/proxy/request_records.hpp"
#include "core/site_processes/first_visit.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_kind.hpp"
#include "core/supervisor/supervisor.hpp"
#include "daemon/proxy_listener.hpp"

#include <charconv>
#include <cstring>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

// Rescans asked for while one runs wait for it rather than start another: a burst of requests
// for unknown names costs one rebuild of the table.
struct Rescans {
    std::mutex lock;
    bool running = false;
    std::uint64_t finished = 0;
    Notify done;
};

proxy::SiteHooks engine_hooks(std::weak_ptr<engine::Engine> weak) {
    auto hooks = proxy::detached_hooks();
    auto rescans = std::make_shared<Rescans>();
    hooks.rescan_sites = [weak, rescans]() -> asio::awaitable<void> {
        std::uint64_t seen = 0;
        {
            std::lock_guard hold(rescans->lock);
            seen = rescans->finished;
            if (!rescans->running) {
                rescans->running = true;
                seen = UINT64_MAX;
            }
        }
        if (seen != UINT64_MAX) {
            for (;;) {
                co_await rescans->done.wait();
                std::lock_guard hold(rescans->lock);
                if (rescans->finished != seen) co_return;
            }
        }
        auto rescan = [weak] {
            if (auto engine = weak.lock()) sites::refresh_sites(*engine);
        };
        co_await run_blocking(std::move(rescan));
        {
            std::lock_guard hold(rescans->lock);
            rescans->running = false;
            ++rescans->finished;
        }
        rescans->done.notify_waiters();
    };
    hooks.php_endpoint = [weak](sites::Site site, bool debug) -> asio::awaitable<Result<proxy::PhpServer>> {
        auto taken = co_await runtimes::php::php_server_for_site(weak, std::move(site), debug);
        if (!taken) co_return fail(std::move(taken.error()));
        proxy::PhpServer server;
        server.endpoint = taken->address;
        server.hold = taken->hold;
        server.left_busy = [weak = std::weak_ptr(taken->hold), end = taken->end_worker] {
            if (auto hold = weak.lock()) hold->before_next = end;
        };
        server.answered = [weak = std::weak_ptr(taken->hold)](bool worker_replaced) {
            if (auto hold = weak.lock()) hold->answered(worker_replaced);
        };
        if (auto engine = weak.lock(); engine && engine->php) server.answer_limit = runtimes::php::php_answer_limit(*engine->php);
        co_return server;
    };
    hooks.site_process_address = [weak](sites::Site site) -> asio::awaitable<Result<proxy::UpstreamAddress>> {
        auto port = co_await site_processes::start_site_upstream(weak, std::move(site));
        if (!port) co_return fail(std::move(port.error()));
        co_return proxy::UpstreamAddress{proxy::LoopbackPort{*port}};
    };
    hooks.site_wants_debugging = [weak](sites::Site site) -> asio::awaitable<bool> {
        auto engine = weak.lock();
        if (!engine || !engine->php || !sites::served_by_php(site.kind) || site.settings.no_ide_breakpoints) co_return false;
        if (!runtimes::php::xdebug_enabled_for_any(*engine->php)) co_return false;
        const auto line = runtimes::php::php_version_for_site(*engine, site).version;
        if (!runtimes::php::xdebug_active_for(*engine->php, line)) co_return false;
        const auto count = engine::ide_breakpoints_for_site(*engine->breakpoints, site.folder);
        co_return count && *count > 0;
    };
    if (auto engine = weak.lock(); engine && engine->logs) {
        hooks.site_error_line = [logs = std::weak_ptr(engine->logs)](const std::string& site, std::string_view line) {
            if (auto held = logs.lock()) held->append("site:" + site, supervisor::LogStream::err, line);
        };
    }
    if (auto engine = weak.lock(); engine && engine->visits) {
        hooks.start_site_on_visit = [weak, visits = engine->visits](std::shared_ptr<const sites::Site> site) -> asio::awaitable<void> {
            // Every request asks: a site visited already costs a look, not a copy of its record.
            if (visits->seen(site->name)) co_return;
            co_await site_processes::start_site_on_visit(weak, *visits, *site);
        };
    }
    return hooks;
}

// Tests shorten the listeners' stall and first-head limits and lower their cap.
proxy::ListenerLimits site_limits() {
    auto limits = proxy::site_listener_limits();
    auto number = [](const char* name) -> std::optional<std::uint32_t> {
        const char* text = std::getenv(name);
        std::uint32_t n = 0;
        if (!text || std::from_chars(text, text + std::strlen(text), n).ec != std::errc{} || n == 0) return std::nullopt;
        return n;
    };
    if (auto ms = number("WYVEL_PROXY_STALL_MS")) limits.write = std::chrono::milliseconds(*ms);
    if (auto ms = number("WYVEL_PROXY_HEAD_MS")) limits.first_head = std::chrono::milliseconds(*ms);
    if (auto cap = number("WYVEL_PROXY_MAX_CONNECTIONS")) limits.max_connections = *cap;
    return limits;
}

} // namespace

Result<std::uint16_t> start_proxy(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                                  asio::ip::tcp::acceptor http, asio::ip::tcp::acceptor https, ProxyPorts ports) {
    const auto started = std::chrono::steady_clock::now();
    auto tls = ca::tls_server_settings(engine->ca);
    if (!tls) return fail(std::move(tls.error()).context("internal error"));

    const auto settings = engine::config_snapshot(*engine);
    auto state = proxy::new_proxy_state(settings.tld);
    state->recorder->enabled = settings.record_requests;
    if (engine->traffic) state->recorder->traffic = engine->traffic;
    state->sites = engine->sites->reader();
    state->hooks = engine_hooks(engine);
    state->https_port = ports.https;
    state->dns_port = ports.dns;
    state->oauth_sign_in.set(calls::oauth_return_hook(engine));
    engine->proxy = state;

    proxy::serve_http(group, std::move(http), state, site_limits());
    proxy::serve_https(group, std::move(https), state, std::move(*tls), site_limits());
    auto share = bind_loopback(executor, 0);
    if (!share) return fail(std::move(share.error()));
    boost::system::error_code ec;
    const auto share_port = share->local_endpoint(ec).port();
    if (ec) return fail(system_error("couldn't read the share listener's address", ec));
    proxy::serve_share(group, std::move(*share), state);
    log::info(target, "share listener ready",
              {{"share_port", share_port},
               {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()}});
    return share_port;
}

} // namespace wyvel::daemon
