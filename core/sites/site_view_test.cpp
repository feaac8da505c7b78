#include "core/sites/site_view.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

using project::SettingSource;

TEST(SiteViewJson, BareSiteLeavesOutWhatIsUnset) {
    SiteView view;
    view.id = "shop";
    view.domain = "shop.test";
    view.path = "/home/u/Sites/shop";
    view.display_path = "/home/u/Sites/shop";
    view.kind = "static";
    view.framework = "Static";
    view.server = "folder";
    view.state = "running";
    view.source = "parked";
    view.aliases = {"shop.test"};
    EXPECT_EQ(site_view_json(view).dump(),
              R"({"id":"shop","domain":"shop.test","path":"/home/u/Sites/shop","displayPath":"/home/u/Sites/shop",)"
              R"("kind":"static","framework":"Static","server":"folder","secure":false,"state":"running",)"
              R"("source":"parked","recentLog":[],"processes":[],"suggestions":[],"env":{},"aliases":["shop.test"],)"
              R"("octaneServers":[],"browserCapture":true,"otelToWyvel":false,"agent":true,"ideBreakpoints":true})");
}

TEST(SiteViewJson, EveryMemberInOrder) {
    SiteView view;
    view.id = "blog";
    view.domain = "blog.test";
    view.path = "/s/blog";
    view.display_path = "/s/blog";
    view.kind = "php";
    view.framework = "Laravel";
    view.runtime = RuntimeRef{"PHP", "8.4"};
    view.server = "php-cgi";
    view.secure = true;
    view.state = "failed";
    view.source = "workspace";
    view.workspace = WorkspaceLink{.parent = "shop", .branch = "feat", .base = "main", .site_gone = true};
    view.share = ShareView{.mode = "quick", .url = std::nullopt, .state = "on", .requests = 3, .is_protected = true,
                           .error = "slow"};
    view.error = "it broke";
    view.node = RuntimeRef{"Node", "system"};
    view.recent_log = {"line"};
    view.env = {{"B", "2"}, {"A", "1"}};
    view.aliases = {"blog.test", "api.test"};
    view.octane = "swoole";
    view.octane_servers = {"swoole", "frankenphp"};
    view.browser_capture = false;
    view.otel_to_wyvel = true;
    view.agent = false;
    view.ide_breakpoints = false;
    view.breakpoints = 2;
    view.docroot = "public";
    view.proxy_to = 5173;
    view.served_folder = "public";

    SiteProject project;
    project.digest = "d1";
    auto& merge = project.merge;
    merge.has_committed_file = true;
    merge.trust = project::TrustState::changed;
    merge.php_source = SettingSource::local;
    merge.secure_source = SettingSource::wyvel;
    merge.alias_sources = {{"z", SettingSource::committed}, {"a", SettingSource::wyvel}};
    merge.services["redis"] = {};
    merge.env = {{"APP_ENV", "local"}};
    merge.overrides = {{.key = "php", .site_value = "8.3", .project_value = "8.4", .from_local_file = true}};
    merge.problems = {{.key = "aliases.x", .text = "No.", .file = project::FileName::committed}};
    ProjectView pv = project_view_of(project);
    pv.changed_because = "runs";
    pv.service_states = {"off"};
    view.project = pv;

    EXPECT_EQ(site_view_json(view).dump(),
              R"({"id":"blog","domain":"blog.test","path":"/s/blog","displayPath":"/s/blog","kind":"php",)"
              R"("framework":"Laravel","runtime":{"name":"PHP","version":"8.4"},"server":"php-cgi","secure":true,)"
              R"("state":"failed","source":"workspace",)"
              R"("workspace":{"parent":"shop","branch":"feat","base":"main","siteGone":true},)"
              R"("share":{"mode":"quick","state":"on","requests":3,"protected":true,"error":"slow"},)"
              R"("error":"it broke","node":{"name":"Node","version":"system"},"recentLog":["line"],)"
              R"("processes":[],"suggestions":[],"env":{"A":"1","B":"2"},"aliases":["blog.test","api.test"],)"
              R"("octane":"swoole","octaneServers":["swoole","frankenphp"],"browserCapture":false,)"
              R"("otelToWyvel":true,"agent":false,"ideBreakpoints":false,"breakpoints":2,"docroot":"public",)"
              R"("proxyTo":5173,"servedFolder":"public",)"
              R"("project":{"committed":true,"local":false,"trust":"changed","changedBecause":"runs",)"
              R"("fingerprint":"d1","repo":false,"offer":false,"processes":[],"services":["redis"],)"
              R"("serviceStates":["off"],)"
              R"("sources":{"php":"wyvel.local.toml","node":null,"docroot":null,"secure":"wyvel",)"
              R"("aliases":{"a":"wyvel","z":"wyvel.toml"},"env":{},"processes":{},"services":{}},)"
              R"("env":{"APP_ENV":"local"},)"
              R"("differs":[{"key":"php","wyvel":"8.3","file":"8.4","fileName":"wyvel.local.toml"}],)"
              R"("replaces":[],"problems":[{"file":"wyvel.toml","key":"aliases.x","text":"No."}]}})");
}

TEST(SiteViewJson, ProjectWithoutChangeLeavesOutChangedBecause) {
    ProjectView pv = project_view_of(SiteProject{});
    auto json = project_view_json(pv);
    EXPECT_FALSE(json.contains("changedBecause"));
    EXPECT_TRUE(json["sources"]["php"].is_null());
}

TEST(SiteViewJson, ProjectInfoWritesOnlyWhatIsSet) {
    ProjectInfo info;
    EXPECT_EQ(project_info_json(info).dump(), R"({"xdebug":false})");
    info.framework = "Laravel";
    info.php = "8.4";
    info.served_by = "php-cgi";
    info.cert_renews_ms = 1700000000000;
    info.xdebug = true;
    EXPECT_EQ(project_info_json(info).dump(),
              R"({"framework":"Laravel","php":"8.4","servedBy":"php-cgi","certRenewsMs":1700000000000,"xdebug":true})");
}

TEST(SiteViewOf, KindsGiveFrameworkServerAndRuntime) {
    ViewDefaults defaults{.php_version = "8.2",
                          .node_version = std::nullopt,
                          .python_version = std::nullopt,
                          .go_version = std::nullopt,
                          .ruby_version = "3.3"};
    Site site;
    site.name = "x";
    site.domain = "x.dev";
    site.folder = "/nonexistent/x";
    site.settings.aliases = {"y"};
    struct Case {
        SiteKind kind;
        const char* kind_text;
        const char* framework;
        const char* server;
        std::optional<RuntimeRef> runtime;
    };
    const Case cases[] = {
        {php_kind("WordPress", "."), "php", "WordPress", "php-cgi", RuntimeRef{"PHP", "8.2"}},
        {python_kind("Flask", "app:app", PythonInterface::Wsgi), "python", "Flask", "granian",
         RuntimeRef{"Python", "project"}},
        {static_kind("Vite", "dist", true), "static", "Vite", "dist/", std::nullopt},
        {command_kind("Rails", "rails s"), "command", "Rails", "rails s", RuntimeRef{"Ruby", "3.3"}},
        {command_kind("Go", "go run ."), "command", "Go", "go run .", RuntimeRef{"Go", "project"}},
        {command_kind("Node", "npm run dev"), "command", "Node", "npm run dev", std::nullopt},  // no package.json
        {port_kind(3000), "port", "Port", "port 3000", std::nullopt},
        {SiteKind{}, "unknown", "Unknown", "nothing detected", std::nullopt},
    };
    for (const auto& c : cases) {
        site.kind = c.kind;
        SiteView view = site_view_of(site, defaults);
        EXPECT_EQ(view.kind, c.kind_text);
        EXPECT_EQ(view.framework, c.framework);
        EXPECT_EQ(view.server, c.server);
        EXPECT_EQ(view.runtime, c.runtime) << c.framework;
        EXPECT_EQ(view.aliases, (std::vector<std::string>{"x.dev", "y.dev"}));
    }
}

} // namespace
} // namespace wyvel::sites
