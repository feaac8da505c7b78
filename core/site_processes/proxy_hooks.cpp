#include "core/site_processes/proxy_hooks.hpp"

#include "core/engine/engine_access.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/xdebug/breakpoints.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/site_processes/first_visit.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_rescans.hpp"
#include "core/sites/sites_of.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::site_processes {

proxy::SiteHooks proxy_hooks(std::weak_ptr<engine::Engine> weak) {
    auto hooks = proxy::detached_hooks();
    hooks.rescan_sites = sites::coalesced_rescans(weak);
    hooks.php_endpoint = [weak](const sites::Site& site, bool debug,
                                proxy::PhpSendAhead send_ahead) -> asio::awaitable<Result<proxy::PhpServer>> {
        auto taken = co_await runtimes::php::php_server_for_site(weak, site, debug, std::move(send_ahead));
        if (!taken) co_return fail(std::move(taken.error()));
        proxy::PhpServer server;
        server.endpoint = std::move(taken->address);
        server.hold = taken->hold;
        server.worker_spent = taken->worker_spent;
        server.sent_ahead = taken->sent_ahead;
        server.left_busy = [weak = std::weak_ptr(taken->hold), end = taken->end_worker] {
            if (auto hold = weak.lock()) hold->before_next = end;
        };
        server.answered = [weak = std::weak_ptr(taken->hold)](bool worker_replaced) {
            if (auto hold = weak.lock()) hold->answered(worker_replaced);
        };
        if (auto engine = weak.lock(); engine && php_of(*engine))
            server.answer_limit = runtimes::php::php_answer_limit(*php_of(*engine));
        co_return server;
    };
    hooks.site_process_address = [weak](sites::Site site) -> asio::awaitable<Result<proxy::UpstreamAddress>> {
        auto port = co_await start_site_upstream(weak, std::move(site));
        if (!port) co_return fail(std::move(port.error()));
        co_return proxy::UpstreamAddress{proxy::LoopbackPort{*port}};
    };
    hooks.site_wants_debugging = [weak](const sites::Site& site) -> asio::awaitable<bool> {
        auto engine = weak.lock();
        co_return engine && runtimes::php::site_wants_debugging(*engine, site);
    };
    if (auto engine = weak.lock(); engine && logs_of(*engine)) {
        hooks.site_error_line = [logs = std::weak_ptr(logs_of(*engine))](const std::string& site,
                                                                         std::string_view line) {
            if (auto held = logs.lock()) held->append("site:" + site, supervisor::LogStream::err, line);
        };
    }
    if (auto engine = weak.lock(); engine && visits_of(*engine)) {
        hooks.start_site_on_visit = [weak, visits = visits_of(*engine)](
                                        std::shared_ptr<const sites::Site> site) -> asio::awaitable<void> {
            // Every request asks: a site visited already costs a look, not a copy of its record.
            if (visits->seen(site->name)) co_return;
            co_await start_site_on_visit(weak, *visits, *site);
        };
    }
    return hooks;
}

} // namespace wyvel::site_processes
