#include "cli/command_site.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::cli {
namespace {

sites::SiteView site(std::string id, std::string path, std::string domain = "") {
    sites::SiteView view;
    view.domain = domain.empty() ? id + ".test" : domain;
    view.id = std::move(id);
    view.path = std::move(path);
    return view;
}

std::string picked(const std::vector<sites::SiteView>& sites, std::optional<std::string> name,
                   std::filesystem::path folder = "/nowhere") {
    auto found = pick_command_site(sites, name, folder);
    return found ? found->id : found.error().text();
}

constexpr std::string_view no_site = "This folder isn't a Quenlo site. Run `wyvel link` here, or name a site.";

TEST(CommandSite, ANameIsLookedUpByIdInTheFormsUsersType) {
    const std::vector<sites::SiteView> sites{site("shop", "/srv/shop"), site("blog", "/srv/blog")};
    for (std::string typed : {"shop", "SHOP", "shop.test", "Shop.TEST.", "www.shop.test", "shop.."})
        EXPECT_EQ(picked(sites, typed), "shop") << typed;
    EXPECT_EQ(picked(sites, "blog"), "blog");
    EXPECT_EQ(picked(sites, "cart"), "There's no site called cart. Run `wyvel sites` to list them.");
    // Refused by the name rules: looked up exactly as typed.
    EXPECT_EQ(picked(sites, "!!!"), "There's no site called !!!. Run `wyvel sites` to list them.");
}

TEST(CommandSite, TheSuffixComesFromTheFirstSite) {
    const std::vector<sites::SiteView> sites{site("shop", "/srv/shop", "shop.localhost"), site("blog", "/srv/blog", "blog.localhost")};
    EXPECT_EQ(picked(sites, "blog.localhost"), "blog");
    // Not the suffix here, so the dot is part of the name.
    EXPECT_EQ(picked(sites, "blog.test"), "There's no site called blog-test. Run `wyvel sites` to list them.");
}

TEST(CommandSite, WithoutANameTheInnermostFolderHoldingTheCurrentOneWins) {
    const std::vector<sites::SiteView> sites{site("shop", "/srv/shop"), site("api", "/srv/shop/api")};
    EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop"), "shop");
    EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop/app/Models"), "shop");
    EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop/api"), "api");
    EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop/api/src"), "api");
    EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop2"), no_site);
    EXPECT_EQ(picked(sites, std::nullopt, "/srv"), no_site);
    // An unreadable current folder stands as ".", which no site folder holds.
    EXPECT_EQ(picked(sites, std::nullopt, "."), no_site);
    EXPECT_EQ(picked({}, std::nullopt, "/srv/shop"), no_site);
    EXPECT_EQ(picked({}, "shop"), "There's no site called shop. Run `wyvel sites` to list them.");
}

// A folder the daemon keeps as it was given ("/srv/shop/", "/srv/./shop") has the parts it names.
TEST(CommandSite, ATrailingSlashOrADotInAStoredFolderAddsNoDepth) {
    for (const std::string outer : {"/srv/shop/", "/srv/./shop", "/srv//shop"}) {
        const std::vector<sites::SiteView> sites{site("shop", outer), site("api", "/srv/shop/api")};
        EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop/api/src"), "api") << outer;
        EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop/app"), "shop") << outer;
        EXPECT_EQ(picked(sites, std::nullopt, "/srv/shop2"), no_site) << outer;
    }
    const std::vector<sites::SiteView> inner_slashed{site("shop", "/srv/shop"), site("api", "/srv/shop/api/")};
    EXPECT_EQ(picked(inner_slashed, std::nullopt, "/srv/shop/api"), "api");
}

TEST(CommandSite, AFolderStoredUnderTheHomeFolderIsFoundFromInsideIt) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::vector<sites::SiteView> sites{site("shop", "~/Sites/shop")};
    EXPECT_EQ(picked(sites, std::nullopt, std::filesystem::path(home) / "Sites/shop/public"), "shop");
}

} // namespace
} // namespace wyvel::cli
