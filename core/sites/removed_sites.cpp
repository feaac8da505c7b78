#include "core/sites/removed_sites.hpp"

#include "core/engine/engine_access.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"
#include "core/store/background_save.hpp"
#include "core/supervisor/supervisor.hpp"

#include <algorithm>

namespace wyvel::sites {

bool SiteVisits::first(std::string_view name) {
    std::lock_guard hold(lock_);
    return names_.emplace(name).second;
}

bool SiteVisits::seen(std::string_view name) const {
    std::shared_lock look(lock_);
    return names_.contains(name);
}

void SiteVisits::forget(std::string_view name) {
    std::lock_guard hold(lock_);
    if (auto it = names_.find(name); it != names_.end()) names_.erase(it);
}

void forget_visited_site(engine::Engine& engine, std::string_view name) {
    if (visits_of(engine)) visits_of(engine)->forget(name);
}

bool key_of_site(std::string_view key, std::string_view name) {
    auto is = [&](std::string_view prefix) {
        return key.size() == prefix.size() + name.size() && key.starts_with(prefix) && key.ends_with(name);
    };
    if (is("site:") || is("share:")) return true;
    constexpr std::string_view proc = "proc:";
    return key.size() > proc.size() + name.size() + 1 && key.starts_with(proc) &&
           key.substr(proc.size(), name.size()) == name && key[proc.size() + name.size()] == ':';
}

void forget_site_comments(engine::Engine& engine, const std::string& name) {
    if (!store_of(engine)) return;
    store::save_in_background(*store_of(engine), "comments of a removed site",
                              [name](store::Connection& c) -> store::StoreStatus {
                                  auto r = c.execute("DELETE FROM change_comments WHERE site = ?1", name);
                                  if (!r) return store::store_fail(std::move(r.error()));
                                  return {};
                              });
}

asio::awaitable<void> clear_removed_site(std::shared_ptr<engine::Engine> engine, std::string name) {
    forget_visited_site(*engine, name);
    if (!site_name_followers_of(*engine).empty()) {
        auto close = [engine, name] {
            for (const auto& follow : site_name_followers_of(*engine)) follow(name, std::nullopt);
        };
        co_await run_blocking(std::move(close));
    }
    if (!supervisor_of(*engine)) co_return;
    // One after the other, in key order; a stop that fails leaves nothing more to do here.
    for (const auto& [key, status] : supervisor_of(*engine)->process_names()) {
        if (key_of_site(key, name)) co_await supervisor::stop_named_process(supervisor_of(*engine), key);
    }
}

asio::awaitable<void> clear_removed_sites(std::shared_ptr<engine::Engine> engine, std::vector<std::string> names) {
    const auto table = sites_snapshot(*engine);
    for (const auto& name : names) {
        const bool still = std::any_of(table->begin(), table->end(), [&name](const Site& s) { return s.name == name; });
        if (!still) co_await clear_removed_site(engine, name);
    }
}

} // namespace wyvel::sites
