/*
 * Decides which site a command is about and builds the route, address and domain suffix that go
 * with a site. resolve_command_site fetches the daemon's state and hands its sites to
 * pick_command_site, which looks for a given name or, without one, for the site whose folder holds
 * the current one.
 */
#include "cli/command_site.hpp"

#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/site_address.hpp"
#include "core/base/text/host_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace wyvel::cli {
namespace fs = std::filesystem;

// Only the id is percent-encoded; `tail` goes in as it is, so its slashes still separate segments.
std::string site_route(const sites::SiteView& site, std::string_view tail) {
    return fmt::format("/v1/sites/{}/{}", percent_encode_segment(site.id), tail);
}

std::string site_url(const sites::SiteView& site) {
    if (site.url) return *site.url;
    return site_address(site.secure, site.domain, 80, 443);
}

std::string site_suffix(const sites::SiteView& site) {
    const auto& domain = site.domain;
    // The size test keeps the index in range. Id "shop" with domain "shop.dev.local" gives
    // "dev.local", while "shopping.test" has no dot after "shop" and falls back to "test".
    if (domain.size() > site.id.size() && domain.starts_with(site.id) && domain[site.id.size()] == '.')
        return domain.substr(site.id.size() + 1);
    return "test";
}

namespace {

// The folders a path names: a trailing "/" and a "." after the start add none, as the daemon keeps
// a folder the way it was given.
std::vector<fs::path> folder_parts(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !parts.empty())) continue;
        parts.push_back(part);
    }
    return parts;
}

} // namespace

bool folder_holds(const fs::path& folder, const fs::path& inner) {
    const auto outer = folder_parts(folder);
    const auto within = folder_parts(inner);
    // A folder holds itself. Without the empty test an empty path would hold every folder, and the
    // size test stops std::equal from running past `within`.
    return !outer.empty() && within.size() >= outer.size() && std::equal(outer.begin(), outer.end(), within.begin());
}

client::ClientResult<sites::SiteView> pick_command_site(const std::vector<sites::SiteView>& sites,
                                                        const std::optional<std::string>& name,
                                                        const fs::path& current_folder) {
    if (name) {
        // The first site's suffix stands for the whole list.
        const std::string suffix = sites.empty() ? "test" : site_suffix(sites.front());
        auto label = check_site_name(*name, suffix);
        // A name check_site_name turns down is still looked up as typed, and the error then quotes
        // it that way.
        const std::string& wanted = label ? *label : *name;
        for (const auto& site : sites)
            if (site.id == wanted) return site;
        return std::unexpected(
            client::ClientError::api(fmt::format("There's no site called {}. Run `wyvel sites` to list them.", wanted)));
    }
    const sites::SiteView* best = nullptr;
    std::size_t best_depth = 0;
    for (const auto& site : sites) {
        const fs::path folder = expand_home(site.path);
        if (!folder_holds(folder, current_folder)) continue;
        const std::size_t depth = folder_parts(folder).size();
        // The deepest folder wins: in /s/shop/admin/src, a site at /s/shop/admin beats one at
        // /s/shop. On a tie the earlier site stays.
        if (!best || depth > best_depth) {
            best = &site;
            best_depth = depth;
        }
    }
    if (!best)
        return std::unexpected(
            client::ClientError::api("This folder isn't a Quenlo site. Run `wyvel link` here, or name a site."));
    return *best;
}

// The parameters are taken by value so that they live in the coroutine's frame; `name` and
// `current_folder` are still needed after the co_await.
asio::awaitable<client::ClientResult<sites::SiteView>> resolve_command_site(fs::path endpoint,
                                                                            std::optional<std::string> name,
                                                                            fs::path current_folder) {
    auto state = co_await get_state(std::move(endpoint));
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return pick_command_site(state->sites, name, current_folder);
}

} // namespace wyvel::cli
