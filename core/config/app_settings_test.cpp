#include "core/config/app_settings.hpp"

#include <gtest/gtest.h>

namespace wyvel::config {
namespace {

using Names = std::vector<std::string>;

TEST(NormalizePreferences, EachSiteKeepsItsFirstPlaceOnly) {
    Preferences p;
    p.pinned_sites = {"shop", "blog", "shop"};
    p.site_groups = {{.id = "a", .name = "A", .sites = {"shop", "api", "shop"}},
                     {.id = "b", .name = "B", .sites = {"api", "docs"}},
                     {.id = "a", .name = "Again", .sites = {"blog"}}};
    p.site_order = {"blog", "docs", "blog", "wiki", "shop"};
    EXPECT_TRUE(normalize_preferences(p));
    EXPECT_EQ(p.pinned_sites, (Names{"shop", "blog"}));
    ASSERT_EQ(p.site_groups.size(), 2u) << "the group whose id repeats goes";
    EXPECT_EQ(p.site_groups[0].sites, (Names{"shop", "api"}));
    EXPECT_EQ(p.site_groups[1].sites, (Names{"docs"}));
    EXPECT_EQ(p.site_order, (Names{"blog", "wiki"})) << "grouped sites leave the order";

    EXPECT_FALSE(normalize_preferences(p)) << "a second pass finds nothing to do";
}

} // namespace
} // namespace wyvel::config
