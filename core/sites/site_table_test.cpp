#include "core/sites/site_table.hpp"

#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/sites/site_view.hpp"
#include "core/sites/testing/site_tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

class SiteTable : public testing::SiteTree {
protected:
    config::Config config;
    config::TrustStore trust;

    fs::path parked(const std::string& name = "parked") {
        auto path = folder(name);
        config.parked.push_back(path.string());
        return path;
    }
    std::vector<Site> build() { return build_site_table(config, trust); }

    static const Site* find(const std::vector<Site>& sites, const std::string& name) {
        for (const auto& s : sites)
            if (s.name == name) return &s;
        return nullptr;
    }
    static std::vector<std::string> names(const std::vector<Site>& sites) {
        std::vector<std::string> out;
        for (const auto& s : sites) out.push_back(s.name);
        return out;
    }
    static config::Workspace workspace(std::string name, std::string parent, std::string branch, std::string repo,
                                       std::string folder, std::string prefix) {
        config::Workspace w;
        w.name = std::move(name);
        w.parent = std::move(parent);
        w.branch = std::move(branch);
        w.base = "main";
        w.repo = std::move(repo);
        w.folder = std::move(folder);
        w.prefix = std::move(prefix);
        return w;
    }
    static std::vector<std::string> problem_texts(const Site& site) {
        std::vector<std::string> out;
        if (site.project)
            for (const auto& p : site.project->merge.problems) out.push_back(p.key + ": " + p.text);
        return out;
    }
};

TEST_F(SiteTable, ParkedFolderOfThreeProjects) {
    parked();
    file("parked/blog/artisan", "#!/usr/bin/env php\n");
    file("parked/blog/public/index.php", "<?php\n");
    file("parked/shop/index.html", "<h1>shop</h1>\n");
    file("parked/app/package.json", R"({"name": "app", "scripts": {"dev": "node server.js"}})");

    auto sites = build();
    ASSERT_EQ(names(sites), (std::vector<std::string>{"app", "blog", "shop"}));
    ViewLookups lookups;
    lookups.php_version = [this] { return config.php_version; };

    auto blog = site_view_json(site_view_of(*find(sites, "blog"), lookups));
    EXPECT_EQ(blog["domain"], "blog.test");
    EXPECT_EQ(blog["kind"], "php");
    EXPECT_EQ(blog["framework"], "Laravel");
    EXPECT_EQ(blog["servedFolder"], "public");
    EXPECT_EQ(blog["server"], "php-cgi");
    EXPECT_EQ(blog["runtime"], (nlohmann::ordered_json{{"name", "PHP"}, {"version", config.php_version}}));
    EXPECT_EQ(blog["source"], "parked");
    EXPECT_EQ(blog["path"], (dir / "parked" / "blog").string());

    auto shop = site_view_json(site_view_of(*find(sites, "shop"), lookups));
    EXPECT_EQ(shop["domain"], "shop.test");
    EXPECT_EQ(shop["kind"], "static");
    EXPECT_EQ(shop["framework"], "Static");
    EXPECT_EQ(shop["servedFolder"], ".");
    EXPECT_EQ(shop["server"], "folder");
    EXPECT_EQ(shop["state"], "running");
    EXPECT_FALSE(shop.contains("runtime"));

    auto app = site_view_json(site_view_of(*find(sites, "app"), lookups));
    EXPECT_EQ(app["domain"], "app.test");
    EXPECT_EQ(app["kind"], "command");
    EXPECT_EQ(app["framework"], "Node");
    EXPECT_EQ(app["server"], "npm run dev");
    EXPECT_EQ(app["runtime"], (nlohmann::ordered_json{{"name", "Node"}, {"version", "system"}}));
    EXPECT_FALSE(app.contains("node"));
    EXPECT_FALSE(app.contains("servedFolder"));
}

TEST_F(SiteTable, WhichFoldersBecomeSites) {
    auto root = parked();
    for (const char* sub : {"shop", ".git", "_", "www.blog", "api"}) folder(fmt::format("parked/{}", sub));
    folder(fmt::format("parked/{}", std::string(64, 'x')));
    file("parked/notes.txt", "a file is not a site");
    fs::create_directory_symlink(folder("elsewhere/linked"), root / "via-link");

    auto other = folder("other-api");
    auto replaced = folder("parked/old");
    config.links = {
        {.name = "www.Shop", .path = folder("shop-link").string(), .replaces = false},
        {.name = "API", .path = other.string(), .replaces = false},
        {.name = "api", .path = folder("api-later").string(), .replaces = false},
        {.name = "renamed", .path = replaced.string(), .replaces = true},
        {.name = "...", .path = other.string(), .replaces = false},
    };

    auto sites = build();
    EXPECT_EQ(names(sites), (std::vector<std::string>{"api", "blog", "renamed", "shop", "via-link"}));
    const Site& shop = *find(sites, "shop");
    EXPECT_EQ(shop.origin, SiteOrigin::Linked);
    EXPECT_EQ(shop.folder, dir / "shop-link");
    EXPECT_EQ(find(sites, "api")->folder, dir / "api-later");  // the later link of one label wins
    EXPECT_EQ(find(sites, "blog")->origin, SiteOrigin::Parked);
}

TEST_F(SiteTable, ProjectAliasesYieldToOtherSites) {
    auto root = parked();
    folder("parked/blog");
    file("parked/shop/wyvel.toml", "aliases = [\"api\", \"reverb\", \"shop\", \"admin\"]\n");
    config.sites["blog"].aliases = {"api"};

    auto sites = build();
    const Site& shop = *find(sites, "shop");
    EXPECT_EQ(shop.settings->aliases, (std::vector<std::string>{"admin"}));
    EXPECT_EQ(problem_texts(shop),
              (std::vector<std::string>{
                  "aliases.api: api.test from wyvel.toml is already blog.test's, so shop.test doesn't answer there.",
                  "aliases.reverb: The alias reverb from wyvel.toml is the name of Quenlo's Reverb service "
                  "(reverb.test), so shop.test doesn't take it.",
              }));
    ASSERT_TRUE(shop.project);
    EXPECT_EQ(shop.project->merge.alias_sources.count("api"), 0u);
    EXPECT_EQ(shop.project->merge.alias_sources.count("shop"), 0u);
    EXPECT_EQ(shop.project->merge.problems.back().file, project::FileName::committed);
    EXPECT_EQ(find(sites, "blog")->settings->aliases, (std::vector<std::string>{"api"}));
}

TEST_F(SiteTable, OwnAliasesAreNeverDropped) {
    parked();
    std::string toml = "aliases = [";
    for (int i = 0; i < 22; ++i) toml += (i ? ", " : "") + std::string("\"p") + std::to_string(i) + "\"";
    toml += "]\n";
    file("parked/big/wyvel.toml", toml);
    config.sites["big"].aliases = {"own0", "own1", "own2"};
    // Two sites with one alias of their own both keep it.
    folder("parked/one");
    folder("parked/two");
    config.sites["one"].aliases = {"same"};
    config.sites["two"].aliases = {"same"};

    auto sites = build();
    const Site& big = *find(sites, "big");
    ASSERT_EQ(big.settings->aliases.size(), 20u);
    EXPECT_EQ(big.settings->aliases.front(), "own0");
    EXPECT_EQ(big.settings->aliases.back(), "p16");
    auto problems = problem_texts(big);
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems.front(), "aliases.p17: A site can have up to 20 aliases, so Quenlo ignored p17.");
    EXPECT_EQ(find(sites, "one")->settings->aliases, (std::vector<std::string>{"same"}));
    EXPECT_EQ(find(sites, "two")->settings->aliases, (std::vector<std::string>{"same"}));
}

TEST_F(SiteTable, WorkspacesLinkToTheSiteTheyCameFrom) {
    auto repo = folder("repo");
    config.links = {{.name = "shop", .path = repo.string(), .replaces = false}};
    auto tree = folder("trees/feature");
    config.workspaces = {
        workspace("shop-feature", "shop", "feature", repo.string(), tree.string(), ""),
        workspace("gone-feature", "gone", "x", repo.string(), tree.string(), ""),
        workspace("moved", "shop", "y", repo.string(), tree.string(), "sub/"),
        workspace("Not_A_Label", "shop", "z", repo.string(), tree.string(), ""),
        // A workspace never displaces a link of the same name.
        workspace("shop", "shop", "w", repo.string(), tree.string(), ""),
    };

    auto sites = build();
    EXPECT_EQ(names(sites), (std::vector<std::string>{"gone-feature", "moved", "shop", "shop-feature"}));
    EXPECT_EQ(find(sites, "shop")->origin, SiteOrigin::Linked);
    EXPECT_FALSE(find(sites, "shop")->workspace);
    const Site& feature = *find(sites, "shop-feature");
    ASSERT_TRUE(feature.workspace);
    EXPECT_EQ(*feature.workspace, (WorkspaceLink{.parent = "shop", .branch = "feature", .base = "main", .site_gone = false}));
    EXPECT_TRUE(find(sites, "gone-feature")->workspace->site_gone);
    // Made from repo/sub, which the parent site doesn't serve.
    EXPECT_TRUE(find(sites, "moved")->workspace->site_gone);
    EXPECT_EQ(find(sites, "moved")->folder, tree / "sub");
}

TEST_F(SiteTable, WorkspaceParentComparesPathsWithCase) {
    auto w = workspace("w", "p", "b", "/x/Repo", "/t", "//");
    EXPECT_TRUE(workspace_parent_matches(w, "/x/Repo/"));
    EXPECT_FALSE(workspace_parent_matches(w, "/x/repo"));
    w.prefix = "pkg\\";
    EXPECT_TRUE(workspace_parent_matches(w, "/x/Repo/pkg"));
}

} // namespace
} // namespace wyvel::sites
