#include "core/proxy/proxy_state.hpp"

#include "core/api/state.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/listening.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <chrono>

namespace wyvel::proxy {
namespace {

constexpr std::string_view engine_gone = "Quenlo is shutting down.";

std::uint64_t first_request_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return micros > 0 ? static_cast<std::uint64_t>(micros) : 1;
}

} // namespace

SiteHooks detached_hooks() {
    SiteHooks hooks;
    hooks.php_endpoint = [](const sites::Site&, bool, PhpSendAhead) -> asio::awaitable<Result<PhpServer>> {
        co_return fail(std::string(engine_gone));
    };
    hooks.site_process_address = [](sites::Site) -> asio::awaitable<Result<UpstreamAddress>> {
        co_return fail(std::string(engine_gone));
    };
    hooks.rescan_sites = []() -> asio::awaitable<void> { co_return; };
    hooks.start_site_on_visit = [](std::shared_ptr<const sites::Site>) -> asio::awaitable<void> { co_return; };
    hooks.site_wants_debugging = [](const sites::Site&) -> asio::awaitable<bool> { co_return false; };
    hooks.site_error_line = [](const std::string&, std::string_view) {};
    return hooks;
}

std::shared_ptr<ProxyState> new_proxy_state(std::string tld) {
    auto state = std::make_shared<ProxyState>();
    state->tld = std::move(tld);
    state->next_request_id = first_request_id();
    state->recorder = std::make_shared<RequestRecorder>();
    return state;
}

sites::SitesSnapshot sites_snapshot(const ProxyState& state) {
    sites::SitesSnapshot table = state.sites ? state.sites() : nullptr;
    if (!table) table = std::make_shared<const std::vector<sites::Site>>();
    return table;
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    const auto listening = engine::listening_snapshot(engine);
    // The ports are recorded together once bound; until then the settings' ports are all there is.
    const bool bound = listening.http != 0;
    const auto http = bound ? listening.http : config.ports->http;
    const auto https = bound ? listening.https : config.ports->https;
    state.core.push_back(api::CoreService{.id = "proxy",
                                          .label = "Proxy",
                                          .detail = fmt::format("127.0.0.1:{}, :{}", http, https),
                                          .state = bound ? "running" : "starting",
                                          .problem = {}});
}

} // namespace wyvel::proxy
