#include "core/sites/folders/folder_watch.hpp"

#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/sites_of.hpp"

#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <future>
#include <thread>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWatchTest : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        file("parked/shop/index.html");
        file("linked/wyvel.toml", "php = \"8.4\"\n");
        file("linked/index.php", "<?php");
        set([this](config::Config& c) {
            c.parked.push_back((dir / "parked").string());
            c.links.push_back({"linked", (dir / "linked").string(), false});
        });
        refresh_sites(*engine);
        prime_folder_watch(*engine, watch);
        state_events();
    }

    // Whether one look refreshed, checked against the state events it sent.
    bool look() {
        const bool refreshed = refresh_sites_if_changed(*engine, watch);
        EXPECT_EQ(state_events(), refreshed ? 1 : 0);
        return refreshed;
    }

    // A new modification time, whatever the file system's time resolution.
    static void touch_later(const fs::path& p) {
        fs::last_write_time(p, fs::last_write_time(p) + 2s);
    }

    FolderWatch watch;
};

TEST_F(FolderWatchTest, NothingChangedSinceStartRefreshesNothing) {
    EXPECT_FALSE(look());
    EXPECT_FALSE(look());
}

TEST_F(FolderWatchTest, ANewOrRemovedParkedFolderRefreshesOnce) {
    folder("parked/blog");
    file("parked/blog/index.html");
    EXPECT_TRUE(look());
    EXPECT_EQ(site_names(), (std::vector<std::string>{"blog", "linked", "shop"}));
    EXPECT_FALSE(look());

    fs::remove_all(dir / "parked" / "shop");
    EXPECT_TRUE(look());
    EXPECT_EQ(site_names(), (std::vector<std::string>{"blog", "linked"}));
    EXPECT_FALSE(look());
}

TEST_F(FolderWatchTest, ProjectFilesAddedEditedOrRemovedAreChanges) {
    const auto local = file("linked/wyvel.local.toml", "node = \"22\"\n");
    EXPECT_TRUE(look());
    EXPECT_FALSE(look());
    touch_later(local);
    EXPECT_TRUE(look());
    fs::remove(local);
    EXPECT_TRUE(look());
    EXPECT_FALSE(look());
}

TEST_F(FolderWatchTest, GitCountsOnlyBesideAProjectFile) {
    folder("parked/shop/.git");
    EXPECT_FALSE(look());
    folder("linked/.git");
    EXPECT_TRUE(look());
}

TEST_F(FolderWatchTest, AnUndetectedSiteIsPickedUpOnceRecognised) {
    folder("parked/empty");
    EXPECT_TRUE(look());  // a new folder
    EXPECT_FALSE(look());
    file("parked/empty/index.html");
    EXPECT_TRUE(look());
    EXPECT_FALSE(look());
}

class ProjectFileStampsTest : public testing::SiteTree {};

TEST_F(ProjectFileStampsTest, OnePerFolderSortedServiceSitesLeftOut) {
    file("b/wyvel.toml");
    file("a/wyvel.local.toml");
    folder("none");
    std::vector<Site> sites(5);
    sites[0].folder = dir / "b";
    sites[1].folder = dir / "a";
    sites[2].folder = dir / "b";  // shares its folder with the first
    sites[3].folder = dir / "a";
    sites[3].origin = SiteOrigin::Service;
    sites[4].folder = dir / "none";
    const auto stamps = project_file_stamps(sites);
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].folder, dir / "a");
    EXPECT_TRUE(stamps[0].local.exists);
    EXPECT_FALSE(stamps[0].committed.exists);
    EXPECT_EQ(stamps[1].folder, dir / "b");
    EXPECT_TRUE(stamps[1].committed.exists);

    // A service's site is never stamped.
    EXPECT_TRUE(project_file_stamps({sites[3]}).empty());
}

TEST_F(FolderWatchTest, TheLoopLooksEveryPeriodForgetsGoneSitesAndEndsWithTheEngine) {
    visits_of(*engine) = std::make_shared<SiteVisits>();
    visits_of(*engine)->first("shop");
    auto shared = std::make_shared<FolderWatch>();
    shared->period = 10ms;
    prime_folder_watch(*engine, *shared);
    Runtime rt(2);
    std::promise<void> ended;
    auto done = ended.get_future();
    asio::co_spawn(rt.executor(), reconcile_changed_sites(engine, shared),
                   [&ended](std::exception_ptr) { ended.set_value(); });
    file("parked/blog/index.html");
    for (int i = 0; i < 500 && !site_exists(*engine, "blog"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(site_exists(*engine, "blog"));

    // A site whose folder went is visited afresh when it comes back.
    fs::remove_all(dir / "parked/shop");
    bool forgotten = false;
    for (int i = 0; i < 500 && !(forgotten = visits_of(*engine)->first("shop")); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(forgotten);
    engine.reset();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

} // namespace
} // namespace wyvel::sites
