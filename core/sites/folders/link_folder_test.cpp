#include "core/sites/folders/link_folder.hpp"

#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/sites_of.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

class LinkFolder : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        shop = folder("code/shop");
        file("code/shop/index.html");
        other = folder("code/other");
        file("code/other/index.html");
    }
    std::vector<config::Link> saved_links() {
        auto loaded = config::load_config(data_dir_of(*engine));
        EXPECT_TRUE(loaded);
        return loaded ? loaded->config.links : std::vector<config::Link>{};
    }
    fs::path shop, other;
};

TEST_F(LinkFolder, TheNameBecomesAHostLabel) {
    for (const std::string typed : {"My Shop", "www.My Shop", "www.my-shop"}) {
        auto site = add_site_from_folder(*engine, typed, shop);
        ASSERT_TRUE(site) << typed << ": " << site.error().text();
        EXPECT_EQ(site->name, "my-shop");
        EXPECT_EQ(site->domain, "my-shop.test");
        EXPECT_EQ(site->origin, SiteOrigin::Linked);
        EXPECT_EQ(site->folder, shop);
    }
    // Linked again and again under its own name: still one link, one announcement each time.
    EXPECT_EQ(saved_links(), (std::vector<config::Link>{{"my-shop", shop.string(), false}}));
    EXPECT_EQ(state_events(), 3);
}

TEST_F(LinkFolder, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        fs::path folder;
        std::string text;
    };
    const Case cases[] = {
        {"...", shop, "... can't be used as a site name"},
        {"www.", shop, "www. can't be used as a site name"},
        {std::string(64, 'a'), shop, std::string(64, 'a') + " can't be used as a site name"},
        {"shop", dir / "missing", (dir / "missing").string() + " isn't a folder"},
        {"shop", dir / "code/shop/index.html", (dir / "code/shop/index.html").string() + " isn't a folder"},
        // Relative paths that name folders from where the daemon runs.
        {"shop", ".", ". isn't a folder"},
        {"shop", "code/shop", "code/shop isn't a folder"},
    };
    const auto was = fs::current_path();
    fs::current_path(dir);
    for (const auto& c : cases) {
        auto site = add_site_from_folder(*engine, c.name, c.folder);
        ASSERT_FALSE(site) << c.name;
        EXPECT_EQ(site.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(site.error().text(), c.text);
    }
    fs::current_path(was);
    EXPECT_TRUE(engine::config_snapshot(*engine).links.empty());
    EXPECT_EQ(state_events(), 0);
}

TEST_F(LinkFolder, ANameInUseByAnotherFolderIsRefused) {
    ASSERT_TRUE(add_site_from_folder(*engine, "shop", shop));
    auto clash = add_site_from_folder(*engine, "Shop", other);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind, engine::EngineErrorKind::invalid);
    EXPECT_EQ(clash.error().text(), "Another site already uses shop.test. Pick another name.");
    EXPECT_EQ(saved_links(), (std::vector<config::Link>{{"shop", shop.string(), false}}));

    set([](config::Config& c) { c.sites["shop"].aliases = {"store"}; });
    refresh_sites(*engine);
    auto alias = add_site_from_folder(*engine, "store", other);
    ASSERT_FALSE(alias);
    EXPECT_EQ(alias.error().text(), "store.test is already an alias of shop.test. Pick another name.");
}

TEST_F(LinkFolder, ReplacesSurvivesOnlyForTheSameFolder) {
    set([this](config::Config& c) {
        c.links = {{"shop", shop.string(), true}, {"keep", other.string(), false}};
    });
    refresh_sites(*engine);
    ASSERT_TRUE(add_site_from_folder(*engine, "shop", shop));
    EXPECT_EQ(saved_links(), (std::vector<config::Link>{{"keep", other.string(), false}, {"shop", shop.string(), true}}));

    // Another folder under that name (free while the table doesn't show the link yet) doesn't
    // inherit it.
    set([this](config::Config& c) { c.links = {{"shop", shop.string(), true}}; });
    ASSERT_TRUE(sites_of(*engine)->publish(sites_of(*engine)->begin_build(),
                                           std::make_shared<const std::vector<Site>>()));
    ASSERT_TRUE(add_site_from_folder(*engine, "shop", other));
    EXPECT_EQ(saved_links(), (std::vector<config::Link>{{"shop", other.string(), false}}));
}

TEST_F(LinkFolder, AFailedSaveLeavesTheSettingsAsTheyWere) {
    fs::create_directory(data_dir_of(*engine) / "config.toml");  // the rename over it fails
    auto site = add_site_from_folder(*engine, "shop", shop);
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error().kind, engine::EngineErrorKind::config);
    EXPECT_TRUE(engine::config_snapshot(*engine).links.empty());
    EXPECT_TRUE(site_names().empty());
}

} // namespace
} // namespace wyvel::sites
