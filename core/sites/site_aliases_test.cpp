#include "core/sites/site_aliases.hpp"

#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

class SiteAliases : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        for (const char* name : {"shop", "blog"}) file(std::string("code/") + name + "/index.html");
        set([&](config::Config& config) {
            config.links = {{"shop", (dir / "code/shop").string(), false}, {"blog", (dir / "code/blog").string(), false}};
        });
        refresh_sites(*engine);
    }

    std::vector<std::string> saved_aliases(const std::string& site) {
        auto loaded = config::load_config(data_dir_of(*engine));
        EXPECT_TRUE(loaded);
        if (!loaded || !loaded->config.sites.contains(site)) return {};
        return loaded->config.sites.at(site).aliases;
    }
};

TEST_F(SiteAliases, AnAliasTakenSinceTheTableWasBuiltIsStillRefused) {
    // Saved for blog, but the table doesn't show it yet: as when two requests race.
    set([](config::Config& config) { config.sites["blog"].aliases = {"admin"}; });
    auto taken = set_site_aliases(*engine, "shop", {"admin"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "admin.test is already an alias of blog.test. Pick another name.");
    EXPECT_TRUE(saved_aliases("shop").empty());

    // Settings of a site that is gone hold nothing.
    set([](config::Config& config) { config.sites["gone"].aliases = {"old"}; });
    auto stored = set_site_aliases(*engine, "shop", {"old", "Shop", "OLD.test"});
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, std::vector<std::string>{"old"});
    EXPECT_EQ(saved_aliases("shop"), std::vector<std::string>{"old"});
}

} // namespace
} // namespace wyvel::sites
