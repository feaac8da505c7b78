#pragma once
// The Sites screen's layout (favourites, the ungrouped order and named groups), changed in place
// on the preferences. Callers hold the settings' write lock and save only when an operation
// succeeds. An index counts only what the target list shows, so a site lands where the user
// dropped it even when stale names sit in the list.

#include "core/api/bodies/site_bodies.hpp"
#include "core/config/app_settings.hpp"
#include "core/engine/engine_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {

inline constexpr std::size_t site_group_name_max = 60;

// The names the Sites screen shows by themselves, in ascending byte order.
using ShownSites = std::set<std::string, std::less<>>;

using LayoutResult = std::expected<void, engine::LayoutError>;

// The trimmed name, or why it can't name a group; `leave_out` is the id of the group being renamed.
std::expected<std::string, engine::LayoutError> check_group_name(const std::vector<config::SiteGroup>& groups,
                                                                 std::string_view name,
                                                                 std::optional<std::string_view> leave_out = {});

// Appends every shown site that is in no group and not yet ordered, by name.
void complete_site_order(config::Preferences& preferences, const ShownSites& shown);

// `random` stands for the four bytes the id is made of; a clash appends 2, 3, ... The new id.
std::expected<std::string, engine::LayoutError> site_layout_group_create(config::Preferences& preferences,
                                                                         std::string_view name,
                                                                         const std::vector<std::string>& sites,
                                                                         std::optional<std::size_t> index, bool unstar,
                                                                         std::array<std::uint8_t, 4> random);

LayoutResult site_layout_group_change(config::Preferences& preferences, std::string_view id, const api::GroupChange& change);

// The group's sites go to the end of the ungrouped order; favourites stay.
LayoutResult site_layout_group_remove(config::Preferences& preferences, const ShownSites& shown, std::string_view id);

LayoutResult site_layout_move(config::Preferences& preferences, const ShownSites& shown, const std::string& site,
                              const api::PlaceTarget& to, std::optional<std::size_t> index);

} // namespace wyvel::sites
