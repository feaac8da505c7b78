#include "core/sites/folders/parked_folders.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

TEST(SamePathText, ComponentsCompareAsGivenWithLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/work/sites", "/work/sites", true},  {"/work/sites", "/work/sites/", true},
        {"/work//sites", "/work/sites", true}, {"/work/sites", "/work/Sites", false},
        {"/work/sites", "/work", false},       {"work/sites", "/work/sites", false},
        // A "." names no other folder, and nothing is resolved on disk: ".." stays a step.
        {"/work/./sites", "/work/sites", true},   {"/work/sites/.", "/work/sites", true},
        {"./work", "work", false},                {"/work/x/../sites", "/work/sites", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path_text(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

asio::awaitable<Status> forget_as_status(std::shared_ptr<engine::Engine> engine, fs::path folder) {
    auto forgotten = co_await forget_parked_folder(std::move(engine), std::move(folder));
    if (!forgotten) co_return fail(forgotten.error().text());
    co_return Status{};
}

class ParkedFolders : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        parked = folder("parked");
        file("parked/shop/index.html");
        file("parked/blog/index.html");
    }
    Status forget(const fs::path& folder) {
        Runtime rt(1);
        return rt.block_on([this, folder] { return forget_as_status(engine, folder); });
    }
    std::vector<std::string> parked_list() const { return engine::parked_snapshot(*engine); }
    fs::path parked;
};

TEST_F(ParkedFolders, ParkingAddsOnceAndRefreshesEachTime) {
    ASSERT_TRUE(park_folder(*engine, parked));
    EXPECT_EQ(site_names(), (std::vector<std::string>{"blog", "shop"}));
    EXPECT_EQ(state_events(), 1);

    ASSERT_TRUE(park_folder(*engine, parked.string() + "/"));
    EXPECT_EQ(parked_list(), std::vector<std::string>{parked.string()});
    EXPECT_EQ(state_events(), 1);

    // Letter case makes another folder (which must exist to be parked).
    const auto upper = folder("Parked");
    ASSERT_TRUE(park_folder(*engine, upper));
    EXPECT_EQ(parked_list(), (std::vector<std::string>{parked.string(), upper.string()}));
}

TEST_F(ParkedFolders, OnlyAnExistingFolderCanBeParked) {
    // The relative ones name folders from where the daemon runs.
    const auto was = fs::current_path();
    fs::current_path(dir);
    for (const auto& path : {dir / "missing", dir / "parked/shop/index.html", fs::path("."), fs::path("parked")}) {
        auto parked_result = park_folder(*engine, path);
        ASSERT_FALSE(parked_result);
        EXPECT_EQ(parked_result.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(parked_result.error().text(), path.string() + " isn't a folder");
    }
    fs::current_path(was);
    EXPECT_TRUE(parked_list().empty());
}

TEST_F(ParkedFolders, ForgettingRemovesTheSitesAndTheirLayoutPlaces) {
    ASSERT_TRUE(park_folder(*engine, parked));
    file("linked/index.html");
    set([this](config::Config& c) {
        c.links.push_back({"shop", (dir / "linked").string(), false});
        c.preferences->pinned_sites = {"blog", "other"};
        c.preferences->site_order = {"shop", "blog"};
        c.preferences->site_groups.push_back({.id = "g", .name = "G", .sites = {"blog"}});
    });
    ASSERT_TRUE(forget(parked));
    EXPECT_TRUE(parked_list().empty());
    // shop is still served by its link, so only blog went away.
    EXPECT_EQ(site_names(), std::vector<std::string>{"shop"});
    const auto prefs = engine::preferences_snapshot(*engine);
    EXPECT_EQ(prefs.pinned_sites, std::vector<std::string>{"other"});
    EXPECT_EQ(prefs.site_order, std::vector<std::string>{"shop"});
    ASSERT_EQ(prefs.site_groups.size(), 1u);  // the group stays, empty
    EXPECT_TRUE(prefs.site_groups[0].sites.empty());
}

TEST_F(ParkedFolders, ForgettingAFolderThatIsntParkedIsFine) {
    ASSERT_TRUE(forget(dir / "elsewhere"));
    EXPECT_EQ(state_events(), 1);  // the refresh's
}

TEST_F(ParkedFolders, BranchWorkspacesBlockForgetting) {
    ASSERT_TRUE(park_folder(*engine, parked));
    auto workspace = [this](std::string name) {
        config::Workspace w;
        w.name = std::move(name);
        w.parent = "shop";
        w.repo = (parked / "shop").string();
        w.folder = (dir / ("ws-" + w.name)).string();
        return w;
    };
    set([&](config::Config& c) { c.workspaces = {workspace("shop-fix")}; });
    const auto shop = *std::find_if(sites_snapshot(*engine)->begin(), sites_snapshot(*engine)->end(),
                                    [](const Site& s) { return s.name == "shop"; });
    auto one = workspace_blocks_forget(*engine, shop);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().text(),
              "shop has branch workspaces (shop-fix). Remove it first with wyvel workspace remove shop-fix.");

    set([&](config::Config& c) { c.workspaces = {workspace("shop-fix"), workspace("shop-new")}; });
    auto two = workspace_blocks_forget(*engine, shop);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().text(),
              "shop has branch workspaces (shop-fix, shop-new). Remove them first with wyvel workspace remove <name>.");

    auto refused = forget(parked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(parked_list(), std::vector<std::string>{parked.string()});

    // A workspace of another repository doesn't count.
    set([&](config::Config& c) {
        auto w = workspace("elsewhere");
        w.repo = "/some/other/repo";
        c.workspaces = {w};
    });
    EXPECT_TRUE(workspace_blocks_forget(*engine, shop));
}

} // namespace
} // namespace wyvel::sites
