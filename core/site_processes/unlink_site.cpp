#include "core/site_processes/unlink_site.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/site_processes/rename_site.hpp"
#include "core/sharing/shares.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/parked_folders.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"
#include "core/tasks/task_store.hpp"

#include <algorithm>

namespace wyvel::site_processes {
namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "wyvel_core::site_processes";

// The name the link's folder has by itself, when the link renamed that folder's site. Blocks.
std::optional<std::string> renamed_link_folder_name(const config::Config& settings, const std::string& name) {
    for (const auto& link : settings.links) {
        if (link.name != name || !link.replaces) continue;
        auto own = site_name_for_folder(settings, link.path);
        if (own && *own != name) return own;
    }
    return std::nullopt;
}

// Removes every link of that name, saves and refreshes the sites. Blocks.
EngineResult<void> remove_link(engine::Engine& engine, const std::string& name) {
    auto saved = engine::change_settings(engine, [&name](config::Config& config) {
        std::erase_if(config.links, [&name](const config::Link& l) { return l.name == name; });
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);
    return {};
}

} // namespace

asio::awaitable<void> remove_site_tasks(std::shared_ptr<engine::Engine> engine, std::string name) {
    if (!store_of(*engine)) co_return;
    auto work = [name](store::Connection& c) -> store::StoreStatus {
        auto removed = tasks::remove_site_tasks(c, name);
        if (!removed) return store::store_fail(std::move(removed.error()));
        return {};
    };
    auto removed = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!removed) log::warn(log_target, "couldn't remove the site's tasks", {{"site", name}, {"error", removed.error().text()}});
}

asio::awaitable<EngineResult<Unlinked>> unlink_site(std::shared_ptr<engine::Engine> engine, std::string name) {
    const auto settings = engine::config_snapshot(*engine);
    if (auto refused = refuse_branch_workspace(settings, name, "unlinked")) co_return std::unexpected(std::move(*refused));

    auto look = [settings, name] { return renamed_link_folder_name(settings, name); };
    auto folder_name = co_await run_blocking(std::move(look));
    if (folder_name && *folder_name) {
        auto renamed = co_await rename_site(engine, name, **folder_name);
        if (renamed) {
            const auto tld = engine::tld_snapshot(*engine);
            co_return Unlinked{*renamed, *renamed + "." + tld};
        }
        log::warn(log_target, "unlinking a renamed folder", {{"site", name}, {"error", renamed.error().text()}});
    }

    if (auto site = sites::site_by_name(*engine, name); site && site->origin == sites::SiteOrigin::Linked) {
        if (auto allowed = sites::workspace_blocks_forget(*engine, *site); !allowed) co_return std::unexpected(std::move(allowed.error()));
    }
    const auto names_before = sites::site_names(*sites::sites_snapshot(*engine));

    auto remove = [engine, name] { return remove_link(*engine, name); };
    auto removed = co_await run_blocking(std::move(remove));
    if (!removed) co_return std::unexpected(EngineError::other(removed.error().message()));
    if (!*removed) co_return std::unexpected(std::move(removed->error()));

    co_await sites::clear_removed_sites(engine, names_before);
    // Still served another way (its folder lies in a parked folder): it keeps what it has.
    if (sites::site_exists(*engine, name)) co_return Unlinked{};

    if (sharing::share_for_site(*engine, name)) co_await sharing::end_share(engine, name);

    co_await remove_site_tasks(engine, name);
    sites::forget_site_comments(*engine, name);
    if (site_forgotten_of(*engine)) {
        auto drop = [engine, name] { site_forgotten_of(*engine)(name); };
        co_await run_blocking(std::move(drop));
    }
    auto forget = [engine, name] { return sites::forget_site(*engine, {name}); };
    auto forgotten = co_await run_blocking(std::move(forget));
    if (!forgotten) co_return std::unexpected(EngineError::other(forgotten.error().message()));
    if (!*forgotten) co_return std::unexpected(std::move(forgotten->error()));
    co_return Unlinked{};
}

} // namespace wyvel::site_processes
