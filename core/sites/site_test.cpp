#include "core/sites/site.hpp"

#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/project/trust_digest.hpp"
#include "core/project/trust_state.hpp"
#include "core/sites/testing/site_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;
using project::SettingSource;

class ResolveSite : public testing::SiteTree {
protected:
    config::Config config;
    config::TrustStore trust;

    Site resolve(const std::string& name, SiteOrigin origin = SiteOrigin::Linked) {
        return resolve_site(config, trust, name, dir / name, origin);
    }
    void trust_folder(const std::string& name) {
        auto folder = dir / name;
        auto file = project::read_project_files(folder, config.tld);
        auto canonical = fs::canonical(folder);
        trust.folders.push_back(project::make_trust_record(canonical, config::folder_identity_key(folder).value(),
                                                           project::project_trust_digest(folder, file),
                                                           std::nullopt, std::nullopt));
    }
    static std::vector<std::string> problems(const Site& site) {
        std::vector<std::string> out;
        if (site.project)
            for (const auto& p : site.project->merge.problems)
                out.push_back(std::string(project::file_name_text(p.file)) + " " + p.key + ": " + p.text);
        return out;
    }
};

TEST_F(ResolveSite, FolderWithoutProjectFiles) {
    file("plain/index.php");
    config.sites["plain"].proxy_to = 0;  // 0 is no port
    Site site = resolve("plain");
    EXPECT_EQ(site.domain, "plain.test");
    EXPECT_EQ(site.folder, dir / "plain");
    EXPECT_FALSE(site.project);
    EXPECT_EQ(site.kind, php_kind("PHP", "."));
    EXPECT_EQ(site.origin, SiteOrigin::Linked);

    config.sites["plain"].proxy_to = 5173;
    EXPECT_EQ(resolve("plain").kind, port_kind(5173));
}

TEST_F(ResolveSite, OctaneCommand) {
    file("oct/artisan");
    folder("oct/node_modules/chokidar");
    config.sites["oct"].octane = "frankenphp";
    Site site = resolve("oct");
    EXPECT_EQ(site.kind, command_kind("Laravel Octane",
                                      "php artisan octane:start --server=frankenphp --host=127.0.0.1 --port=$PORT "
                                      "--admin-port=$ADMIN_PORT --watch"));
    EXPECT_EQ(octane_start_command(dir / "none", "swoole"),
              "php artisan octane:start --server=swoole --host=127.0.0.1 --port=$PORT");

    file("sym/bin/console");
    file("sym/public/index.php");
    config.sites["sym"].octane = "swoole";
    EXPECT_EQ(resolve("sym").kind, php_kind("Symfony", "public"));
}

TEST_F(ResolveSite, OctaneKeepsProjectPhpButNotItsDocroot) {
    file("oct/artisan");
    file("oct/wyvel.toml", "php = \"8.3\"\ndocroot = \"web\"\n");
    config.sites["oct"].octane = "swoole";
    Site site = resolve("oct");
    EXPECT_EQ(site.kind.framework, "Laravel Octane");
    EXPECT_EQ(site.settings->runtime_version, "8.3");
    EXPECT_FALSE(site.settings->docroot);
    ASSERT_TRUE(site.project);
    EXPECT_EQ(site.project->merge.php_source, SettingSource::committed);
    EXPECT_EQ(site.project->merge.docroot_source, SettingSource::none);
    EXPECT_EQ(problems(site), (std::vector<std::string>{
                                  "wyvel.toml docroot: wyvel.toml sets docroot, but oct.test isn't served from a "
                                  "folder, so Quenlo doesn't use it."}));
}

TEST_F(ResolveSite, PhpOfANonPhpSiteFallsBackToTheSitesOwn) {
    file("app/package.json", R"({"scripts": {"dev": "vite"}})");
    file("app/wyvel.local.toml", "php = \"8.4\"\n");
    Site site = resolve("app");
    EXPECT_EQ(site.kind.variant, KindVariant::Command);
    EXPECT_FALSE(site.settings->runtime_version);
    EXPECT_EQ(site.project->merge.php_source, SettingSource::none);
    EXPECT_EQ(problems(site),
              (std::vector<std::string>{"wyvel.local.toml php: wyvel.local.toml sets php, but app.test isn't served "
                                        "by PHP, so Quenlo doesn't use it."}));

    // The site's own PHP differing from the file's leaves no difference behind either.
    config.sites["app"].runtime_version = "8.2";
    site = resolve("app");
    EXPECT_EQ(site.settings->runtime_version, "8.2");
    for (const auto& o : site.project->merge.overrides) EXPECT_NE(o.key, "php");
}

TEST_F(ResolveSite, NodeSiteReadsItsRuntimeVersionAsNode) {
    file("app/package.json", R"({"scripts": {"dev": "vite"}})");
    file("app/wyvel.toml", "node = \"20\"\n");
    config.sites["app"].runtime_version = "22";
    Site site = resolve("app");
    EXPECT_FALSE(site.settings->node_version);
    EXPECT_EQ(site.project->merge.node_source, SettingSource::wyvel);
    ASSERT_FALSE(site.project->merge.overrides.empty());
    const auto& d = site.project->merge.overrides.back();
    EXPECT_EQ(d, (project::ProjectOverride{.key = "node", .site_value = "22", .project_value = "20",
                                           .from_local_file = false}));
}

TEST_F(ResolveSite, StaticSitesKeepDocrootsFromEitherSource) {
    file("docs/index.html");
    file("docs/wyvel.local.toml", "docroot = \"site\"\n");
    Site site = resolve("docs");
    EXPECT_EQ(site.settings->docroot, "site");
    EXPECT_EQ(site.kind, static_kind("Static", "site", false));
    EXPECT_TRUE(problems(site).empty());

    config.sites["own"].docroot = "public";
    file("own/index.html");
    EXPECT_EQ(resolve("own").kind, static_kind("Static", "public", false));

    // A document root outside the folder is ignored (and logged).
    config.sites["out"].docroot = "../elsewhere";
    file("out/index.html");
    EXPECT_EQ(resolve("out").kind, static_kind("Static", ".", false));
}

TEST_F(ResolveSite, ProjectDocrootThroughALinkLeavingTheSite) {
    file("site/index.php");
    auto outside = folder("Site-other");
    fs::create_directory_symlink(outside, dir / "site" / "web");
    file("site/wyvel.toml", "docroot = \"web\"\n");
    Site site = resolve("site");
    EXPECT_FALSE(site.settings->docroot);
    EXPECT_EQ(site.project->merge.docroot_source, SettingSource::none);
    EXPECT_EQ(site.kind, php_kind("PHP", "."));
    EXPECT_EQ(problems(site),
              (std::vector<std::string>{"wyvel.toml docroot: wyvel.toml sets docroot to web, which leads out of the "
                                        "site through a link, so Quenlo doesn't use it. Point it at a folder inside "
                                        "the site."}));
}

TEST_F(ResolveSite, LinkToAFolderDifferingOnlyInCaseIsOutside) {
    // /x/site and /x/Site are different folders here, so a link to the other one leads out.
    file("site/index.php");
    auto other = folder("Site");
    fs::create_directory_symlink(other, dir / "site" / "pub");
    file("site/wyvel.toml", "docroot = \"pub\"\n");
    EXPECT_EQ(problems(resolve("site")).size(), 1u);
}

TEST_F(ResolveSite, WorkspaceProcessesFromProjectFilesDoNotStartByThemselves) {
    file("ws/index.php");
    file("ws/wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:work\"\nkeep_running = true\n"
                          "\n[processes.vite]\ncommand = \"npm run dev\"\nstart_on_visit = true\n"
                          "\n[processes.seed]\ncommand = \"php artisan db:seed\"\n"
                          "once = true\n");
    trust_folder("ws");
    config.sites["ws"].processes = {{.id = "own", .name = "own", .command = "x", .keep_running = true,
                                     .once = false, .start_on_visit = true}};

    auto by_id = [](const Site& site, const std::string& id) {
        for (const auto& p : site.settings->processes)
            if (p.id == id) return p;
        ADD_FAILURE() << "no process " << id;
        return config::ProcessDef{};
    };
    Site linked = resolve("ws", SiteOrigin::Linked);
    ASSERT_EQ(linked.project->merge.trust, project::TrustState::trusted);
    ASSERT_EQ(linked.settings->processes.size(), 4u) << ::testing::PrintToString(problems(linked));
    EXPECT_TRUE(by_id(linked, "queue").keep_running);
    EXPECT_TRUE(by_id(linked, "vite").start_on_visit);

    Site workspace = resolve("ws", SiteOrigin::Workspace);
    ASSERT_EQ(workspace.settings->processes.size(), 4u);
    EXPECT_TRUE(by_id(workspace, "own").keep_running);  // the site's own
    EXPECT_TRUE(by_id(workspace, "own").start_on_visit);
    EXPECT_FALSE(by_id(workspace, "queue").keep_running);
    EXPECT_FALSE(by_id(workspace, "vite").start_on_visit);
    EXPECT_TRUE(by_id(workspace, "seed").once);
    EXPECT_EQ(workspace.project->digest.size(), 64u);
    EXPECT_EQ(workspace.project->settings_fingerprint.size(), 64u);
}

TEST_F(ResolveSite, HostNamesTakenBySitesAndAliases) {
    config::Config c;
    auto make = [](std::string name, SiteOrigin origin, std::vector<std::string> aliases) {
        Site s;
        s.name = name;
        s.domain = name + ".test";
        s.origin = origin;
        s.settings->aliases = std::move(aliases);
        return s;
    };
    std::vector<Site> sites{make("blog", SiteOrigin::Parked, {"www2"}), make("mail", SiteOrigin::Service, {"inbox"}),
                            make("shop-x", SiteOrigin::Workspace, {}), make("docs", SiteOrigin::Linked, {"manual"})};
    sites[2].workspace = WorkspaceLink{.parent = "shop", .branch = "x", .base = "main", .site_gone = false};
    sites[3].project = SiteProject{};
    sites[3].project->merge.alias_sources["manual"] = SettingSource::local;

    auto check = [&](std::string_view host, std::optional<std::string_view> leave_out = std::nullopt) {
        return check_workspace_host_free(sites, host, leave_out, "test", "name");
    };
    EXPECT_EQ(check("blog"), "Another site already uses blog.test. Pick another name.");
    EXPECT_EQ(check("blog", "blog"), std::nullopt);
    EXPECT_EQ(check("shop-x"), "shop's branch workspace already uses shop-x.test. Pick another name.");
    EXPECT_EQ(check("www2"), "www2.test is already an alias of blog.test. Pick another name.");
    EXPECT_EQ(check("mail"), std::nullopt);
    EXPECT_EQ(check("inbox"), std::nullopt);
    EXPECT_EQ(check("manual"), std::nullopt);  // a project file's alias holds no name
    EXPECT_EQ(check("new"), std::nullopt);
}

} // namespace
} // namespace wyvel::sites
