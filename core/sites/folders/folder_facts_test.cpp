#include "core/sites/folders/folder_facts.hpp"

#include "core/sites/testing/site_tree.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

class FolderFactsCacheTest : public testing::SiteTree {
protected:
    FolderFactsCache cache;
    fs::path site = folder("shop");
};

TEST_F(FolderFactsCacheTest, KeptUntilTheFolderChangesAndEveryChangeShows) {
    auto first = cache.facts(site);
    EXPECT_EQ(*first, FolderFacts{});
    EXPECT_EQ(cache.facts(site), first) << "an unchanged folder is not read again";

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"composer.json written", [&] { file("shop/composer.json", R"({"require": {"laravel/octane": "^2"}})"); }},
        {"artisan added", [&] { file("shop/artisan", "#!/usr/bin/env php\n"); }},
        {"package.json added", [&] { file("shop/package.json", R"({"scripts": {"dev": "vite"}})"); }},
        {"composer.json replaced by a rename", [&] {
             file("shop/composer.json.new", R"({"require": {"laravel/horizon": "^5"}})");
             fs::rename(site / "composer.json.new", site / "composer.json");
         }},
        {"a bin folder made after the first look", [&] { file("shop/bin/rails", "#!/bin/sh\n"); }},
        {"Gemfile.lock written", [&] { file("shop/Gemfile.lock", "    sidekiq (7.0)\n    solid_queue (1.0)\n"); }},
        {"a file inside bin added", [&] { file("shop/bin/jobs", "#!/bin/sh\n"); }},
        {"artisan removed", [&] { fs::remove(site / "artisan"); }},
        {".python-version written", [&] { file("shop/.python-version", " 3.12\n"); }},
    };
    for (const auto& [what, change] : changes) {
        const auto before = cache.facts(site);
        change();
        const auto after = cache.facts(site);
        EXPECT_EQ(*after, read_folder_facts(site)) << what;
        EXPECT_NE(*after, *before) << what;
        EXPECT_EQ(cache.facts(site), after) << what << ": kept again once read";
    }
}

TEST_F(FolderFactsCacheTest, AnotherFolderAtThePathIsReadAfresh) {
    file("shop/composer.json", "{}");
    EXPECT_EQ(cache.facts(site)->steps.size(), 1u);
    fs::rename(site, dir / "old-shop");
    file("shop/package.json", "{}");
    EXPECT_EQ(*cache.facts(site), read_folder_facts(site));
    EXPECT_TRUE(cache.facts(site)->has_package);
    // The old folder's later changes don't count for the new one, and the new one's do.
    file("old-shop/artisan");
    file("shop/artisan");
    EXPECT_EQ(*cache.facts(site), read_folder_facts(site));
}

// A folder above the site moved and another made in its place: no notice of the site's folder
// says so, and the path names the new folder once the recheck has passed.
TEST_F(FolderFactsCacheTest, AnotherFolderBehindAMovedParentShowsOnceRechecked) {
    for (const auto recheck : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
        SCOPED_TRACE(recheck.count());
        FolderFactsCache rechecked(16, recheck);
        const auto nested = folder("parent/shop");
        EXPECT_FALSE(rechecked.facts(nested)->has_package);
        fs::rename(dir / "parent", dir / "old-parent");
        file("parent/shop/package.json", "{}");
        if (recheck.count()) std::this_thread::sleep_for(recheck + std::chrono::milliseconds(20));
        EXPECT_TRUE(rechecked.facts(nested)->has_package);
        // And the moved folder's own changes no longer count.
        file("old-parent/shop/artisan");
        EXPECT_EQ(*rechecked.facts(nested), read_folder_facts(nested));
        fs::remove_all(dir / "parent");
        fs::remove_all(dir / "old-parent");
    }
}

// One look serves many folders: a change made before it shows through it, for every folder.
TEST_F(FolderFactsCacheTest, ALookSeesEveryChangeMadeBeforeIt) {
    const auto other = folder("blog");
    EXPECT_FALSE(cache.facts(site)->has_package);
    EXPECT_FALSE(cache.facts(other)->has_package);
    file("shop/package.json", "{}");
    file("blog/package.json", "{}");
    const auto look = cache.look();
    EXPECT_TRUE(look.facts(site)->has_package);
    EXPECT_TRUE(look.facts(other)->has_package);
    EXPECT_EQ(look.facts(site), cache.facts(site)) << "kept again once read";
}

TEST_F(FolderFactsCacheTest, AFileThatIsALinkIsReadEveryTime) {
    // The link's target changes where no notice of the site's folder reaches.
    file("elsewhere/composer.json", "{}");
    fs::create_symlink(dir / "elsewhere" / "composer.json", site / "composer.json");
    EXPECT_FALSE(cache.facts(site)->octane_in_composer);
    file("elsewhere/composer.json", R"({"require-dev": {"laravel/octane": "^2"}})");
    EXPECT_TRUE(cache.facts(site)->octane_in_composer);
}

TEST_F(FolderFactsCacheTest, AMissingFolderHasNoFactsAndTheCacheKeepsItsBound) {
    EXPECT_EQ(*cache.facts(dir / "missing"), FolderFacts{});
    FolderFactsCache small(2);
    for (const char* name : {"a", "b", "c", "d"}) {
        file(fs::path(name) / "package.json", "{}");
        EXPECT_TRUE(small.facts(dir / name)->has_package) << name;
        EXPECT_LE(small.size(), 2u);
    }
    file("a/artisan");
    EXPECT_EQ(*small.facts(dir / "a"), read_folder_facts(dir / "a"));
}

} // namespace
} // namespace wyvel::sites
