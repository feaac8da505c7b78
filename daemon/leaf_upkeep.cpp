#include "daemon/leaf_upkeep.hpp"

#include "core/base/log.hpp"
#include "core/ca/local_ca.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"

#include <limits>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

} // namespace

std::set<std::string, std::less<>> served_host_names(const std::vector<sites::Site>& sites) {
    std::set<std::string, std::less<>> names;
    for (const auto& site : sites) {
        names.insert(site.domain);
        const auto dot = site.domain.find('.');
        const auto tld = dot == std::string::npos ? std::string() : site.domain.substr(dot);
        for (const auto& alias : site.settings->aliases) names.insert(alias + tld);
    }
    return names;
}

asio::awaitable<void> run_leaf_upkeep(std::shared_ptr<engine::Engine> engine,
                                      std::chrono::steady_clock::duration interval) {
    auto pruned_at = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        const auto written = ca_of(*engine)->leaves_written.load(std::memory_order_relaxed);
        if (written != pruned_at) {
            auto prune = [engine] {
                return ca::prune_unused_leaves(*ca_of(*engine),
                                               served_host_names(*sites::sites_snapshot(*engine)));
            };
            auto removed = co_await run_blocking(std::move(prune));
            if (removed && *removed > 0)
                log::info(target, "removed certificates no site uses", {{"removed", *removed}});
            pruned_at = written;
        }
        co_await sleep_for(interval);
    }
}

} // namespace wyvel::daemon
