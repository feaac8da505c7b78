#include "core/sites/folders/layout.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wyvel::sites {
namespace {

using config::Preferences;
using config::SiteGroup;

// "pins | order | id:a,b id2:c" for short comparisons.
std::string text(const Preferences& p) {
    std::string groups;
    for (const auto& g : p.site_groups) groups += fmt::format(" {}:{}", g.id, fmt::join(g.sites, ","));
    return fmt::format("{} | {} |{}", fmt::join(p.pinned_sites, ","), fmt::join(p.site_order, ","), groups);
}

const ShownSites shown{"a", "b", "c", "d", "e"};

Preferences layout(std::vector<std::string> pins, std::vector<std::string> order, std::vector<SiteGroup> groups = {}) {
    Preferences p;
    p.pinned_sites = std::move(pins);
    p.site_order = std::move(order);
    p.site_groups = std::move(groups);
    return p;
}

TEST(SiteLayout, MovesCountOnlyWhatTheTargetShows) {
    const api::PlaceTarget favorites = api::ToFavorites{}, ungrouped = api::ToUngrouped{}, group = std::string("g-1");
    struct Case {
        Preferences before;
        std::string site;
        api::PlaceTarget to;
        std::optional<std::size_t> index;
        std::string after;
    } cases[] = {
        // Favourites: the end without an index; index 0 passes over a stale name; the group stays.
        {layout({"a"}, {}, {{"g-1", "G", {"b"}}}), "b", favorites, {}, "a,b |  | g-1:b"},
        {layout({"gone", "a"}, {}), "b", favorites, 0, "gone,b,a |  |"},
        // Ungrouped with an empty order writes out the shown ungrouped sites first, by name.
        {layout({}, {}, {{"g-1", "G", {"e"}}}), "c", ungrouped, {}, " | a,b,d,c | g-1:e"},
        // Index 0 lands before the first shown, unpinned entry, past stale names and favourites.
        {layout({"b"}, {"gone", "b", "a", "c"}), "d", ungrouped, 0, "b | gone,b,d,a,c,e |"},
        // Moving out of a group into the ungrouped list unpins.
        {layout({"e"}, {"a"}, {{"g-1", "G", {"e"}}}), "e", ungrouped, {}, " | a,b,c,d,e | g-1:"},
        // Into a group: out of the pins, the order and any other group.
        {layout({"a"}, {"a", "b"}, {{"g-1", "G", {"c"}}, {"g-2", "H", {"d"}}}), "a", group, {}, " | b | g-1:c,a g-2:d"},
        {layout({}, {}, {{"g-1", "G", {"c", "d", "e"}}}), "e", group, 0, " |  | g-1:e,c,d"},
        // A hand-edited file: repeats go, a site keeps only its first place.
        {layout({"a", "a"}, {"b", "b", "c"}, {{"g-1", "G", {"c"}}, {"g-1", "Twin", {}}}), "d", favorites, {},
         "a,d | b | g-1:c"},
    };
    for (auto& c : cases) {
        auto p = c.before;
        ASSERT_TRUE(site_layout_move(p, shown, c.site, c.to, c.index));
        EXPECT_EQ(text(p), c.after) << text(c.before) << " moving " << c.site;
    }
}

TEST(SiteLayout, AMissingGroupChangesNothing) {
    auto p = layout({"a"}, {"b"});
    auto moved = site_layout_move(p, shown, "a", std::string("g-none"), {});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "There's no group with the id g-none. Open the Sites screen again to see its groups.");
    EXPECT_EQ(text(p), "a | b |");
    EXPECT_FALSE(site_layout_group_remove(p, shown, "g-none"));
    EXPECT_FALSE(site_layout_group_change(p, "g-none", {}));
}

TEST(SiteLayout, GroupNames) {
    const std::vector<SiteGroup> groups{{"g-1", "Work", {}, false}, {"g-2", "Äpfel", {}, false}, {"g-3", "ΣΊΣΥΦΟΣ", {}, false}};
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "é";
    struct Case {
        std::string name;
        std::optional<std::string_view> leave_out;
        std::string want;
    } cases[] = {
        {"  ", {}, "A group needs a name. Type one and try again."},
        {" Play ", {}, "Play"},
        {std::string(61, 'x'), {}, "A group's name can be at most 60 characters. Use a shorter name."},
        {accents, {}, accents},
        {"WORK", {}, "There's already a group called Work. Pick another name."},
        {"WORK", "g-1", "WORK"},
        {"äPFEL", {}, "There's already a group called Äpfel. Pick another name."},
        {"σίσυφος", {}, "There's already a group called ΣΊΣΥΦΟΣ. Pick another name."},
        {"ÄPFEL", "g-2", "ÄPFEL"},
    };
    for (const auto& c : cases) {
        auto checked = check_group_name(groups, c.name, c.leave_out);
        const auto got = checked ? *checked : checked.error().text();
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(SiteLayout, GroupsAreMadeMovedAndRemoved) {
    auto p = layout({"a"}, {"a", "b", "c"}, {{"g-01020304", "Old", {"b"}}});
    auto made = site_layout_group_create(p, " New ", {"a", "b", "a"}, 99, false, {1, 2, 3, 4});
    ASSERT_TRUE(made);
    // The random bytes repeat an id: the counter makes it unique.
    EXPECT_EQ(*made, "g-010203042");
    EXPECT_EQ(text(p), "a | c | g-01020304: g-010203042:a,b");
    EXPECT_EQ(p.site_groups.back().name, "New");

    auto unstarred = site_layout_group_create(p, "Third", {"a"}, 0, true, {0xab, 0xcd, 0xef, 0x01});
    ASSERT_TRUE(unstarred);
    EXPECT_EQ(text(p), " | c | g-abcdef01:a g-01020304: g-010203042:b");

    ASSERT_TRUE(site_layout_group_change(p, "g-010203042", {.name = "NEW", .collapsed = true, .index = 0}));
    EXPECT_EQ(p.site_groups.front().name, "NEW");
    EXPECT_TRUE(p.site_groups.front().collapsed);
    ASSERT_TRUE(site_layout_group_change(p, "g-010203042", {}));
    EXPECT_EQ(p.site_groups.front().id, "g-010203042");

    // Shown sites that had no place come first, by name; then the group's own, in its order.
    auto q = layout({"e"}, {}, {{"g-1", "G", {"d", "b"}}, {"g-2", "H", {"a"}}});
    ASSERT_TRUE(site_layout_group_remove(q, shown, "g-1"));
    EXPECT_EQ(text(q), "e | c,e,d,b | g-2:a");
}

} // namespace
} // namespace wyvel::sites
