#include "core/sites/folders/layout.hpp"

#include "core/base/hash.hpp"
#include "core/base/text/unicode_case.hpp"
#include "core/project/text_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::sites {
namespace {

using engine::LayoutError;

std::unexpected<LayoutError> refused(std::string text) { return std::unexpected(LayoutError{LayoutError::Kind::invalid, std::move(text)}); }
std::unexpected<LayoutError> no_group(std::string_view id) {
    return std::unexpected(LayoutError{LayoutError::Kind::no_group, std::string(id)});
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; project::decode_next(text, pos);) ++count;
    return count;
}

void take_out(std::vector<std::string>& list, std::string_view name) {
    std::erase_if(list, [name](const std::string& n) { return n == name; });
}

void take_out_of_groups(config::Preferences& p, std::string_view name) {
    for (auto& group : p.site_groups) take_out(group.sites, name);
}

// Where the site goes for `index`: right before the entry that would be counted index+1-th, or at
// the end.
template <class Counts>
std::size_t position_for(const std::vector<std::string>& list, std::optional<std::size_t> index, Counts counts) {
    if (!index) return list.size();
    std::size_t counted = 0;
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (!counts(list[at])) continue;
        if (counted == *index) return at;
        ++counted;
    }
    return list.size();
}

void insert_at(std::vector<std::string>& list, std::size_t at, const std::string& name) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), name);
}

auto find_group(std::vector<config::SiteGroup>& groups, std::string_view id) {
    return std::find_if(groups.begin(), groups.end(), [id](const config::SiteGroup& g) { return g.id == id; });
}

} // namespace

std::expected<std::string, LayoutError> check_group_name(const std::vector<config::SiteGroup>& groups, std::string_view name,
                                                         std::optional<std::string_view> leave_out) {
    const auto trimmed = project::trim_white(name);
    if (trimmed.empty()) return refused("A group needs a name. Type one and try again.");
    if (scalar_count(trimmed) > site_group_name_max) {
        return refused(fmt::format("A group's name can be at most {} characters. Use a shorter name.", site_group_name_max));
    }
    const auto lower = lower_unicode(trimmed);
    for (const auto& group : groups) {
        if (leave_out && group.id == *leave_out) continue;
        if (lower_unicode(group.name) == lower) {
            return refused(fmt::format("There's already a group called {}. Pick another name.", group.name));
        }
    }
    return std::string(trimmed);
}

void complete_site_order(config::Preferences& p, const ShownSites& shown) {
    std::set<std::string, std::less<>> placed(p.site_order.begin(), p.site_order.end());
    for (const auto& group : p.site_groups) placed.insert(group.sites.begin(), group.sites.end());
    for (const auto& name : shown) {
        if (placed.insert(name).second) p.site_order.push_back(name);
    }
}

std::expected<std::string, LayoutError> site_layout_group_create(config::Preferences& p, std::string_view name,
                                                                 const std::vector<std::string>& sites,
                                                                 std::optional<std::size_t> index, bool unstar,
                                                                 std::array<std::uint8_t, 4> random) {
    config::normalize_preferences(p);
    auto checked = check_group_name(p.site_groups, name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    std::vector<std::string> members;
    for (const auto& site : sites) {
        if (std::find(members.begin(), members.end(), site) == members.end()) members.push_back(site);
    }
    for (const auto& site : members) {
        take_out(p.site_order, site);
        take_out_of_groups(p, site);
        if (unstar) take_out(p.pinned_sites, site);
    }
    const auto first = "g-" + to_hex(random);
    auto id = first;
    for (unsigned n = 2; find_group(p.site_groups, id) != p.site_groups.end(); ++n) id = fmt::format("{}{}", first, n);
    const auto at = index && *index <= p.site_groups.size() ? *index : p.site_groups.size();
    p.site_groups.insert(p.site_groups.begin() + static_cast<std::ptrdiff_t>(at),
                         config::SiteGroup{id, std::move(*checked), std::move(members), false});
    return id;
}

LayoutResult site_layout_group_change(config::Preferences& p, std::string_view id, const api::GroupChange& change) {
    config::normalize_preferences(p);
    auto found = find_group(p.site_groups, id);
    if (found == p.site_groups.end()) return no_group(id);
    std::optional<std::string> name;
    if (change.name) {
        auto checked = check_group_name(p.site_groups, *change.name, id);
        if (!checked) return std::unexpected(std::move(checked.error()));
        name = std::move(*checked);
    }
    const auto old_at = static_cast<std::size_t>(found - p.site_groups.begin());
    auto group = std::move(*found);
    p.site_groups.erase(found);
    if (name) group.name = std::move(*name);
    if (change.collapsed) group.collapsed = *change.collapsed;
    auto at = change.index ? std::min<std::size_t>(*change.index, p.site_groups.size()) : old_at;
    p.site_groups.insert(p.site_groups.begin() + static_cast<std::ptrdiff_t>(at), std::move(group));
    return {};
}

LayoutResult site_layout_group_remove(config::Preferences& p, const ShownSites& shown, std::string_view id) {
    config::normalize_preferences(p);
    if (find_group(p.site_groups, id) == p.site_groups.end()) return no_group(id);
    complete_site_order(p, shown);
    auto found = find_group(p.site_groups, id);
    auto group = std::move(*found);
    p.site_groups.erase(found);
    for (auto& site : group.sites) {
        if (std::find(p.site_order.begin(), p.site_order.end(), site) == p.site_order.end()) p.site_order.push_back(site);
    }
    return {};
}

LayoutResult site_layout_move(config::Preferences& p, const ShownSites& shown, const std::string& site,
                              const api::PlaceTarget& to, std::optional<std::size_t> index) {
    config::normalize_preferences(p);
    auto is_shown = [&shown](const std::string& n) { return shown.contains(n); };
    // Favourites are shown above, so they don't count in the ungrouped list or a group.
    auto shown_unpinned = [&](const std::string& n) {
        return is_shown(n) && std::find(p.pinned_sites.begin(), p.pinned_sites.end(), n) == p.pinned_sites.end();
    };
    if (std::holds_alternative<api::ToFavorites>(to)) {
        take_out(p.pinned_sites, site);
        insert_at(p.pinned_sites, position_for(p.pinned_sites, index, is_shown), site);
        return {};
    }
    if (std::holds_alternative<api::ToUngrouped>(to)) {
        take_out(p.pinned_sites, site);
        complete_site_order(p, shown);
        take_out(p.site_order, site);
        take_out_of_groups(p, site);
        insert_at(p.site_order, position_for(p.site_order, index, shown_unpinned), site);
        return {};
    }
    const auto& id = std::get<std::string>(to);
    if (find_group(p.site_groups, id) == p.site_groups.end()) return no_group(id);
    take_out(p.pinned_sites, site);
    take_out(p.site_order, site);
    take_out_of_groups(p, site);
    auto& group = *find_group(p.site_groups, id);
    insert_at(group.sites, position_for(group.sites, index, shown_unpinned), site);
    return {};
}

} // namespace wyvel::sites
