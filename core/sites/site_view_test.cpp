#include "core/sites/site_view.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/testing/read_answer.hpp"
#include "core/config/site_settings.hpp"
#include "core/sites/testing/site_tree.hpp"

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
    view.state = supervisor::ProcessState::running;
    view.source = "parked";
    view.aliases = {"shop.test"};
    EXPECT_EQ(site_view_json(view).dump(),
              R"({"id":"shop","domain":"shop.test","path":"/home/u/Sites/shop","displayPath":"/home/u/Sites/shop",)"
              R"("kind":"static","framework":"Static","server":"folder","secure":false,"state":"running",)"
              R"("source":"parked","recentLog":[],"processes":[],"suggestions":[],"env":{},"aliases":["shop.test"],)"
              R"("octaneServers":[],"browserCapture":false,"otelToWyvel":false,"agent":false,"ideBreakpoints":false})");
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
    view.state = supervisor::ProcessState::failed;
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
    view.breakpoints = 2u;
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
    pv.changed_because = project::ChangedBecause::runs;
    pv.service_states = {Readiness::off};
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
    auto json = codec::encode_json(pv);
    EXPECT_FALSE(json.contains("changedBecause"));
    EXPECT_TRUE(json["sources"]["php"].is_null());
}

TEST(SiteViewJson, ProjectProcessesInNameOrderRunOnceNeverKeepsRunning) {
    SiteProject project;
    auto& merge = project.merge;
    merge.processes["queue"] = {.name = "Queue", .command = "q", .keep_running = true, .once = true};
    merge.processes["Vite"] = {.name = std::nullopt, .command = "v", .keep_running = true, .start_on_visit = true};
    merge.process_sources = {{"queue", project::SettingSource::wyvel}, {"Vite", project::SettingSource::committed}};
    const auto pv = project_view_of(project);
    ASSERT_EQ(pv.processes.size(), 2u);
    EXPECT_EQ(pv.processes[0], (supervisor::ProjectProcessView{.id = "Vite", .name = "Vite", .command = "v",
                                                               .keep_running = true, .once = false,
                                                               .start_on_visit = true, .overridden = false}));
    EXPECT_EQ(pv.processes[1], (supervisor::ProjectProcessView{.id = "queue", .name = "Queue", .command = "q",
                                                               .keep_running = false, .once = true,
                                                               .start_on_visit = false, .overridden = true}));
}

// A project record as clients read it from the state record: what must be there, what may be left
// out, and where a short array form stops.
const std::string project_bare = R"({"committed":true,"local":false,"trust":"trusted","fingerprint":"f","repo":false,)"
                                 R"("offer":false,"processes":[],"services":["Redis 7"],)"
                                 R"("sources":{"aliases":{},"env":{},"processes":{}},"differs":[],"problems":[])";
const std::string project_written =
    R"(ok {"committed":true,"local":false,"trust":"trusted","fingerprint":"f","repo":false,"offer":false,)"
    R"("processes":[],"services":["Redis 7"],"serviceStates":[],)"
    R"("sources":{"php":null,"node":null,"docroot":null,"secure":null,"aliases":{},"env":{},"processes":{},)"
    R"("services":{}},"env":{},"differs":[],"replaces":[],"problems":[]})";

std::string project_with(const std::string& members) { return project_bare + "," + members + "}"; }

// The bare record with one of its members' values replaced.
std::string project_replacing(const std::string& member, const std::string& value) {
    auto json = nlohmann::ordered_json::parse(project_bare + "}");
    json[member] = nlohmann::ordered_json::parse(value);
    return json.dump();
}

// The first `n` elements of a project record's array form.
std::string project_array(std::size_t n) {
    const std::vector<std::string> all = {
        "true", "false", R"("changed")", R"("env")", R"("f")", "true", "true",
        R"([["web","Web","npm run dev",true,false]])", R"(["Redis 7"])", R"(["off"])",
        R"([null,"wyvel.toml",null,"wyvel",{"a":"wyvel"},{},{},{"redis":"wyvel.local.toml"}])", R"({"A":"1"})",
        R"([["php","8.3","8.4","wyvel.local.toml"]])", "[]", R"([["wyvel.toml","","Unreadable."]])"};
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + all.at(i);
    return out + "]";
}

TEST(ProjectViewRecord, ReadsAsClientsDo) {
    const std::string array_read =
        R"(ok {"committed":true,"local":false,"trust":"changed","changedBecause":"env","fingerprint":"f","repo":true,)"
        R"("offer":true,"processes":[{"id":"web","name":"Web","command":"npm run dev","keepRunning":true,)"
        R"("once":false,"startOnVisit":false,"overridden":false}],"services":["Redis 7"],"serviceStates":["off"],)"
        R"("sources":{"php":null,"node":"wyvel.toml","docroot":null,"secure":"wyvel","aliases":{"a":"wyvel"},)"
        R"("env":{},"processes":{},"services":{"redis":"wyvel.local.toml"}},"env":{"A":"1"},)"
        R"("differs":[{"key":"php","wyvel":"8.3","file":"8.4","fileName":"wyvel.local.toml"}],"replaces":[],)"
        R"("problems":[{"file":"wyvel.toml","key":"","text":"Unreadable."}]})";
    const codec::testing::AnswerCase cases[] = {
        {project_bare + "}", project_written},
        {project_with(R"("changedBecause":null)"), project_written},
        {project_with(R"("changedBecause":"folder")"), "ok"},
        {project_with(R"("changedBecause":"why")"),
         "changedBecause: unknown variant `why`, expected one of `runs`, `env`, `folder`"},
        {project_with(R"("serviceStates":null)"), "serviceStates: invalid type: null, expected a sequence"},
        {project_with(R"("env":null)"), "env: invalid type: null, expected a map"},
        {project_with(R"("replaces":null)"), "replaces: invalid type: null, expected a sequence"},
        {project_with(R"("serviceStates":["on","off","missing"])"), "ok"},
        {project_with(R"("serviceStates":["maybe"])"),
         "serviceStates[0]: unknown variant `maybe`, expected one of `on`, `off`, `missing`"},
        {project_with(R"("later":{"a":[1,{"b":null}]})"), project_written},
        {project_with(R"("env":{"APP_ENV":"a","APP_ENV":"b"})"), "ok"},
        {R"({"committed":true,"local":false,"trust":"trusted","repo":false,"offer":false,"processes":[],)"
         R"("services":[],"sources":{"aliases":{},"env":{},"processes":{}},"differs":[]})",
         "missing field `fingerprint`"},
        {R"({"committed":true,"local":false,"trust":"trusted","fingerprint":"f","repo":false,"processes":[],)"
         R"("services":[],"sources":{"aliases":{},"env":{},"processes":{}},"differs":[],"problems":[]})",
         "missing field `offer`"},
        {project_with(R"("trust":"trusted")"), "duplicate field `trust`", "-"},
        {R"({"committed":true,"local":false,"trust":{"trusted":null},"fingerprint":"f","repo":false,"offer":false,)"
         R"("processes":[],"services":["Redis 7"],"sources":{"aliases":{},"env":{},"processes":{}},"differs":[],)"
         R"("problems":[]})",
         project_written},
        {R"({"trust":"maybe"})", "trust: unknown variant `maybe`, expected one of `trusted`, `untrusted`, `changed`"},
        {project_replacing("processes", R"([{"id":"w","name":"W","command":"c","keepRunning":true}])"),
         "processes[0]: missing field `once`"},
        {project_replacing("processes", R"([["w","W","c",true]])"),
         "processes[0]: invalid length 4, expected struct ProjectProcessView with 7 elements"},
        {project_replacing("processes", R"([["w","W","c",true,true]])"), "ok"},
        {project_replacing("sources", R"({"aliases":{"a":"wyvel"},"env":{}})"), "sources: missing field `processes`"},
        {project_replacing("sources", R"([null,null,null,null,{},{},{}])"), project_written},
        {project_replacing("sources", R"([null,null,null,null,{},{}])"),
         "sources: invalid length 6, expected struct Sources with 8 elements"},
        {project_replacing("sources", R"({"aliases":{"a":"elsewhere"},"env":{},"processes":{}})"),
         "sources.aliases.a: unknown variant `elsewhere`, expected one of `wyvel`, `wyvel.toml`, `wyvel.local.toml`"},
        {project_replacing("differs", R"([{"key":"php","wyvel":"8.3","file":"8.4","fileName":"wyvel"}])"),
         "differs[0].fileName: unknown variant `wyvel`, expected `wyvel.toml` or `wyvel.local.toml`"},
        {project_replacing("differs", R"([{"key":"php","wyvel":null,"file":"8.4","fileName":"wyvel.toml"}])"),
         "differs[0].wyvel: invalid type: null, expected a string"},
        {project_replacing("differs", R"([["php","8.3","8.4"]])"),
         "differs[0]: invalid length 3, expected struct Difference with 4 elements"},
        {project_replacing("problems", R"([{"file":"wyvel","key":"","text":"t"}])"),
         "problems[0].file: unknown variant `wyvel`, expected `wyvel.toml` or `wyvel.local.toml`"},
        {project_replacing("problems", R"([["wyvel.toml",""]])"),
         "problems[0]: invalid length 2, expected struct Problem with 3 elements"},
        {project_array(15), array_read},
        {project_array(14), "invalid length 14, expected struct ProjectView with 15 elements"},
        {project_array(13), "invalid length 14, expected struct ProjectView with 15 elements"},
        {project_array(11), "invalid length 12, expected struct ProjectView with 15 elements"},
        {project_array(3), "invalid length 4, expected struct ProjectView with 15 elements"},
        {"true", "invalid type: boolean `true`, expected struct ProjectView"},
    };
    codec::testing::expect_answers<ProjectView>(cases);

    // The array form and the object it was written as are the same record.
    auto from_array = codec::decode_json<ProjectView>(project_array(15));
    ASSERT_TRUE(from_array) << from_array.error().detail();
    auto from_object = codec::decode_json<ProjectView>(codec::write_json(*from_array));
    ASSERT_TRUE(from_object);
    EXPECT_EQ(*from_object, *from_array);
    EXPECT_EQ(from_object->changed_because, project::ChangedBecause::env);

    // A name given twice keeps the later value, and the map stays ordered by name.
    auto twice = codec::decode_json<ProjectView>(project_with(R"("env":{"Z":"1","APP_ENV":"a","APP_ENV":"b"})"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->env, (std::map<std::string, std::string>{{"APP_ENV", "b"}, {"Z", "1"}}));
}

// The state record's sites carry their project, so a client finds it where the daemon put it.
TEST(ProjectViewRecord, TravelsInsideTheSiteRecord) {
    SiteProject project;
    project.digest = "d1";
    project.merge.has_local_file = true;
    project.merge.trust = project::TrustState::untrusted;
    project.merge.node_source = SettingSource::local;
    project.merge.overrides = {{.key = "docroot", .site_value = "public", .project_value = "web"}};
    SiteView view;
    view.id = "shop";
    view.project = project_view_of(project);
    auto read = codec::decode_json<SiteView>(site_view_json(view).dump());
    ASSERT_TRUE(read) << read.error().detail();
    ASSERT_TRUE(read->project);
    EXPECT_EQ(*read->project, *view.project);

    auto without = site_view_json(view);
    without["project"] = nullptr;
    auto none = codec::decode_json<SiteView>(without.dump());
    ASSERT_TRUE(none) << none.error().detail();
    EXPECT_FALSE(none->project);
    without["project"]["fingerprint"] = 1;
    EXPECT_FALSE(codec::decode_json<SiteView>(without.dump()));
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

class SiteViewOf : public testing::SiteTree {
protected:
    Site site_of(SiteKind kind) {
        Site site;
        site.name = "x";
        site.domain = "x.dev";
        site.folder = dir;
        site.settings->aliases = {"y"};
        site.kind = std::move(kind);
        return site;
    }

    ViewLookups lookups() {
        ViewLookups l;
        l.php_version = [] { return std::string("8.2"); };
        l.ruby_version = [] { return std::optional<std::string>("3.3"); };
        l.status = [this](const std::string& key) {
            asked.push_back(key);
            return status;
        };
        l.recent_log = [](const std::string& key) { return std::vector<std::string>{"last of " + key}; };
        l.port_answers = [this](std::uint16_t) { return port_answers; };
        l.breakpoints = [](const std::string& php) { return std::optional<std::uint32_t>(php == "8.2" ? 3 : 0); };
        return l;
    }

    supervisor::ProcessStatus status;
    bool port_answers = true;
    std::vector<std::string> asked;
};

TEST_F(SiteViewOf, KindsGiveFrameworkServerRuntimeAndLogSource) {
    struct Case {
        SiteKind kind;
        const char* kind_text;
        const char* framework;
        const char* server;
        std::optional<RuntimeRef> runtime;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {php_kind("WordPress", "."), "php", "WordPress", "php-cgi", RuntimeRef{"PHP", "8.2"}, "php:8.2"},
        {python_kind("Flask", "app:app", PythonInterface::Wsgi), "python", "Flask", "granian",
         RuntimeRef{"Python", "project"}, "site:x"},
        {static_kind("Vite", "dist", true), "static", "Vite", "dist/", std::nullopt, std::nullopt},
        {static_kind("Static", ".", false), "static", "Static", "folder", std::nullopt, std::nullopt},
        {command_kind("Rails", "rails s"), "command", "Rails", "rails s", RuntimeRef{"Ruby", "3.3"}, "site:x"},
        {command_kind("Laravel Octane", "php artisan octane:start"), "command", "Laravel Octane", "octane ()",
         RuntimeRef{"PHP", "8.2"}, "site:x"},
        {command_kind("Go", "go run ."), "command", "Go", "go run .", RuntimeRef{"Go", "project"}, "site:x"},
        {command_kind("Node", "npm run dev"), "command", "Node", "npm run dev", std::nullopt, "site:x"},  // no package.json
        {port_kind(3000), "port", "Port", "port 3000", std::nullopt, std::nullopt},
        {SiteKind{}, "unknown", "Unknown", "nothing detected", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framework);
        auto site = site_of(c.kind);
        SiteView view = site_view_of(site, lookups());
        EXPECT_EQ(view.kind, c.kind_text);
        EXPECT_EQ(view.framework, c.framework);
        EXPECT_EQ(view.server, c.server);
        EXPECT_EQ(view.runtime, c.runtime);
        EXPECT_EQ(log_source(site, "8.2"), c.source);
        EXPECT_EQ(view.aliases, (std::vector<std::string>{"x.dev", "y.dev"}));
        EXPECT_EQ(view.recent_log, c.source ? std::vector<std::string>{"last of " + *c.source} : std::vector<std::string>{});
    }
}

TEST_F(SiteViewOf, RunStateFollowsTheLogSource) {
    using Status = supervisor::ProcessStatus;
    struct Case {
        const char* name;
        SiteKind kind;
        Status status;
        bool stopped_setting;
        bool port_answers;
        const char* state;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"php not started yet", php_kind("Laravel", "public"), Status::stopped(), false, true, "running", {}},
        {"app not started", command_kind("Node", "node s.js"), Status::stopped(), false, true, "stopped", {}},
        {"starting", command_kind("Node", "node s.js"), Status::starting(), false, true, "starting", {}},
        {"ready", python_kind("Flask", "a:a", PythonInterface::Wsgi), Status::running(), false, true, "running", {}},
        {"restarting", command_kind("Node", "node s.js"), Status::restarting("Crashed, again in 4 s", 4), false, true,
         "starting", "Crashed, again in 4 s"},
        {"failed", command_kind("Node", "node s.js"), Status::failed("Gave up after 5 crashes"), false, true, "failed",
         "Gave up after 5 crashes"},
        {"exited", command_kind("Node", "node s.js"), Status::exited(), false, true, "stopped", {}},
        {"stopped setting wins", php_kind("Laravel", "public"), Status::failed("boom"), true, true, "stopped", {}},
        {"static", static_kind("Static", ".", false), Status::failed("not asked"), false, true, "running", {}},
        {"undetected", SiteKind{}, Status::running(), false, true, "stopped", {}},
        {"port unchecked or answering", port_kind(5173), Status::stopped(), false, true, "running", {}},
        {"port silent", port_kind(5173), Status::stopped(), false, false, "stopped", "Nothing answers on port 5173"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = site_of(c.kind);
        site.settings->stopped = c.stopped_setting;
        status = c.status;
        port_answers = c.port_answers;
        SiteView view = site_view_of(site, lookups());
        EXPECT_EQ(codec::encode_json(view.state), c.state);
        EXPECT_EQ(view.error, c.error);
    }
}

TEST_F(SiteViewOf, NodeBreakpointsOctaneAndSettings) {
    file("package.json", R"({"scripts": {"dev": "vite"}})");
    file("composer.json", R"({"require": {"laravel/octane": "^2"}})");
    auto site = site_of(php_kind("Laravel", "public"));
    site.settings->no_browser_capture = true;
    site.settings->otel_to_wyvel = false;
    auto l = lookups();
    SiteView view = site_view_of(site, l);
    EXPECT_EQ(view.node, (RuntimeRef{"Node", "system"}));
    EXPECT_EQ(view.breakpoints, 3u);
    EXPECT_EQ(view.octane_servers, (std::vector<std::string>{"swoole", "frankenphp"}));
    EXPECT_EQ(view.served_folder, "public");
    EXPECT_FALSE(view.browser_capture);
    EXPECT_FALSE(view.otel_to_wyvel);
    EXPECT_EQ(view.suggestions.front().name, "Dev server");

    l.node_version = [] { return std::optional<std::string>("22"); };
    EXPECT_EQ(site_view_of(site, l).node, (RuntimeRef{"Node", "22"}));

    site.settings->no_ide_breakpoints = true;
    view = site_view_of(site, l);
    EXPECT_FALSE(view.breakpoints);
    EXPECT_FALSE(site_view_json(view).contains("breakpoints"));

    // Without an installed PHP the lookup finds nothing, and the member is left out.
    site.settings->no_ide_breakpoints = false;
    l.breakpoints = [](const std::string&) { return std::optional<std::uint32_t>(); };
    EXPECT_FALSE(site_view_of(site, l).breakpoints);
    l.breakpoints = [](const std::string&) { return std::optional<std::uint32_t>(0); };
    EXPECT_EQ(site_view_json(site_view_of(site, l))["breakpoints"], 0);

    // A Command site's Node is its runtime, never a member of its own; a static folder never
    // offers Octane servers.
    site.kind = command_kind("Vite", "npm run dev");
    view = site_view_of(site, l);
    EXPECT_EQ(view.runtime, (RuntimeRef{"Node", "22"}));
    EXPECT_FALSE(view.node);
    site.kind = static_kind("Static", ".", false);
    EXPECT_TRUE(site_view_of(site, l).octane_servers.empty());
    site.kind = port_kind(80);
    site.settings->octane = "swoole";
    EXPECT_FALSE(site_view_of(site, l).octane);
}

TEST_F(SiteViewOf, AliasesUseTheDomainsTopLevelDomain) {
    auto site = site_of(static_kind("Static", ".", false));
    site.name = "shop";
    site.domain = "shop.test";
    site.settings->aliases = {"api"};
    EXPECT_EQ(site_view_of(site, lookups()).aliases, (std::vector<std::string>{"shop.test", "api.test"}));
    site.domain = "other.localhost";
    EXPECT_EQ(site_view_of(site, lookups()).aliases, (std::vector<std::string>{"other.localhost", "api.test"}));
}

TEST_F(SiteViewOf, ExtraRuntimeComesBeforeGoAndNode) {
    auto site = site_of(command_kind("Deno", "deno task dev"));
    auto l = lookups();
    l.extra_runtime = [] { return std::optional<RuntimeRef>(RuntimeRef{"Deno", "system"}); };
    EXPECT_EQ(site_view_of(site, l).runtime, (RuntimeRef{"Deno", "system"}));
}

} // namespace
} // namespace wyvel::sites
