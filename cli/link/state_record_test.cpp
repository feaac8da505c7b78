#include "cli/link/state_record.hpp"

#include "core/backups/backups.hpp"
#include "core/codec/json_codec.hpp"
#include "core/runtimes/runtime_views.hpp"
#include "core/engine/breakpoint_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

namespace wyvel::cli {
namespace {

using Json = nlohmann::ordered_json;

sites::SiteView full_site() {
    sites::SiteView site;
    site.id = "shop";
    site.domain = "shop.test";
    site.path = "/home/ann/Sites/shop";
    site.display_path = "~/Sites/shop";
    site.kind = "Laravel";
    site.framework = "Laravel";
    site.runtime = sites::RuntimeRef{"PHP", "8.2"};
    site.server = "php-cgi";
    site.secure = true;
    site.state = supervisor::ProcessState::running;
    site.source = "parked";
    site.workspace = sites::WorkspaceLink{"app", "feature/x", "main", true};
    site.share = sites::ShareView{"quick", "https://x.example", "live", 7, true, std::nullopt};
    site.error = "it broke";
    site.node = sites::RuntimeRef{"Node", "22"};
    site.recent_log = {"one", "two \xE2\x9C\x93"};
    supervisor::ProcessView process;
    process.id = "queue";
    process.name = "Queue";
    process.command = "php artisan queue:work";
    process.keep_running = true;
    process.last_run = supervisor::LastRun{supervisor::Outcome::failed, 3, 10, 20, "exit 3"};
    process.state = supervisor::ProcessState::failed;
    process.log_source = "shop:queue";
    process.from = supervisor::SettingSource::committed;
    site.processes = {process};
    site.suggestions = {supervisor::SuggestionView{"vite", "npm run dev", false}};
    site.env = {{"A", "1"}, {"B", ""}};
    site.aliases = {"www.shop.test"};
    site.octane = "swoole";
    site.octane_servers = {"swoole", "frankenphp"};
    site.browser_capture = false;
    site.otel_to_wyvel = true;
    site.agent = false;
    site.ide_breakpoints = false;
    site.breakpoints = 4294967295u;
    site.docroot = "public";
    site.proxy_to = 65535;
    site.served_folder = "/home/ann/Sites/shop/public";
    sites::ProjectView project;
    project.committed = true;
    project.trust = project::TrustState::changed;
    project.changed_because = project::ChangedBecause::folder;
    project.fingerprint = "f1";
    project.processes = {{.id = "vite", .name = "Vite", .command = "npm run dev", .keep_running = true,
                          .once = false, .start_on_visit = true, .overridden = false}};
    project.services = {"Redis 7"};
    project.service_states = {sites::Readiness::missing};
    project.sources.php = supervisor::SettingSource::local;
    project.sources.env = {{"APP_ENV", supervisor::SettingSource::committed}};
    project.env = {{"APP_ENV", "local"}};
    project.replaces = {{.key = "php", .wyvel = "8.2", .file = "8.4", .file_name = project::FileName::local}};
    project.problems = {{.key = "", .text = "wyvel.local.toml can't be read.", .file = project::FileName::local}};
    site.project = project;
    return site;
}

// The daemon's own writer gives the answer the client reads.
std::string daemon_answer(const std::vector<sites::SiteView>& views) {
    api::WyvelState state;
    for (const auto& view : views)
        state.sites.push_back(std::make_shared<const std::string>(sites::site_view_json(view).dump()));
    state.core.push_back({"proxy", "Proxy", "ports 80, 443", "running", std::nullopt});
    state.core.push_back({"dns", "DNS", "port 53 is held", "failed",
                          Json::parse(R"({"port":53,"holder":null,"message":"held","retryInSecs":5})")});
    services::ServiceView service;
    service.id = "postgres";
    service.kind = "postgres";
    service.connection = {{"DB_HOST", "127.0.0.1"}};
    state.services.push_back(codec::encode_json(service));
    services::MailItem mail;
    mail.id = "m1";
    mail.subject = "Hi";
    state.mail.push_back(codec::encode_json(mail));
    state.otlp_port = 4318;
    state.php_default = "8.2";
    state.sharing.has_password = true;
    state.pair_settings.default_name = "ann";
    state.webhook_keep_days = 7;
    runtimes::RuntimeVersion php;
    php.name = "PHP";
    php.version = "8.2";
    php.installed = true;
    php.progress = 0.5F;
    state.runtimes.push_back(runtimes::runtime_version_json(php));
    api::pair::PairView call;
    call.role = api::pair::Role::guest;
    call.state = "live";
    call.name = "ann";
    call.people.push_back({.id = 2, .name = "bo", .away = false, .link = api::pair::PairLinkState::relayed,
                           .asks_control = true, .asks_share = false, .browser = false, .muted = true,
                           .speaking = false, .avatar = std::nullopt, .camera = false,
                           .asked = {api::pair::AskFor::screen}});
    call.control = 2;
    call.terminal = api::pair::PairTerminalView{"t1", "shop", "zsh", 80, 24, 2, 1};
    state.pair = call;
    api::webhooks::WebhookView hook;
    hook.id = "stripe";
    hook.settings.provider = api::webhooks::Provider::lemon_squeezy;
    hook.settings.destinations = {{"shop", "/hooks"}};
    hook.state = "live";
    hook.deliveries = 3;
    state.webhooks.push_back(hook);
    api::WorkspaceJob job;
    job.name = "feat";
    job.site = "shop";
    job.kind = "add";
    job.steps = {{"Check out", "done", std::nullopt}};
    job.error = "no git";
    state.workspace_jobs.push_back(job);
    state.voice.recent = {{"hello", 5, "Editor"}};
    state.meetings.summarizing = api::meetings::Summarizing{"m", 1, 3};
    state.models.jobs.push_back({"speech", {"w", "q8"}, {"w", "q5"}, true});
    return api::write_daemon_state(state);
}

TEST(StateRecord, ReadsWhatTheDaemonWritesMemberForMember) {
    const sites::SiteView site = full_site();
    sites::SiteView bare;
    bare.id = "blog";
    auto state = read_wyvel_state_json(daemon_answer({site, bare}));
    ASSERT_TRUE(state) << state.error().detail();
    ASSERT_EQ(state->sites.size(), 2u);
    EXPECT_EQ(state->sites[0], site);
    EXPECT_EQ(state->sites[1], bare);
    ASSERT_EQ(state->core.size(), 2u);
    EXPECT_EQ(state->core[1].state, services::ServiceState::failed);
    ASSERT_TRUE(state->core[1].problem);
    EXPECT_EQ(state->core[1].problem->retry_in_secs, 5u);
    ASSERT_EQ(state->services.size(), 1u);
    EXPECT_EQ(state->services[0].connection[0].second, "127.0.0.1");
    EXPECT_EQ(state->mail.at(0).subject, "Hi");
    EXPECT_EQ(state->otlp_port, 4318);
    EXPECT_TRUE(state->sharing.has_password);
    EXPECT_EQ(state->pair_settings.default_name, "ann");
    EXPECT_EQ(state->webhook_keep_days, 7u);
    ASSERT_EQ(state->runtimes.size(), 1u);
    EXPECT_EQ(state->runtimes[0].progress, 0.5F);
    ASSERT_TRUE(state->pair);
    EXPECT_EQ(state->pair->people.at(0).asked, std::vector{api::pair::AskFor::screen});
    EXPECT_EQ(state->pair->terminal->keys, 2);
    EXPECT_EQ(state->webhooks.at(0).settings.destinations.at(0).path, "/hooks");
    EXPECT_EQ(state->workspace_jobs.at(0).error, "no git");
    EXPECT_EQ(state->voice.recent.at(0).app, "Editor");
    EXPECT_EQ(state->meetings.summarizing->parts, 3u);
    EXPECT_TRUE(state->models.jobs.at(0).custom);

    // The same from a parsed answer.
    auto parsed = read_state_value(nlohmann::json::parse(daemon_answer({site})));
    ASSERT_TRUE(parsed) << parsed.error().detail();
    EXPECT_EQ(parsed->sites.at(0), site);
}

// The daemon's answer with `change` applied to its parsed form.
std::string changed(const std::function<void(Json&)>& change) {
    Json answer = Json::parse(daemon_answer({full_site()}));
    change(answer);
    return answer.dump();
}

TEST(StateRecord, UnknownMembersAnywhereAreSkipped) {
    auto state = read_wyvel_state_json(changed([](Json& a) {
        a["comingSoon"] = Json::parse(R"({"deep":[[[{"x":null}]]],"n":-0.5e3})");
        a["sites"][0]["newMember"] = Json::array({1, "two"});
        a["sites"][0]["processes"][0]["later"] = true;
        a["preferences"]["sidebarWidth"] = 300;
        a["sharing"]["tunnelsOfTomorrow"] = Json::object();
        a["features"]["laterFeature"] = false;
    }));
    ASSERT_TRUE(state) << state.error().detail();
    EXPECT_EQ(state->sites.at(0), full_site());
    // Deeper than any record may nest, but skipped whole.
    std::string deep = std::string(400, '[') + std::string(400, ']');
    std::string answer = daemon_answer({});
    answer.insert(1, "\"future\":" + deep + ",");
    EXPECT_TRUE(read_wyvel_state_json(answer)) << answer.substr(0, 50);
}

TEST(StateRecord, RefusalsNameTheMemberAndTheExpectedKind) {
    struct Case {
        std::function<void(Json&)> change;
        std::string error;
    };
    const Case cases[] = {
        {[](Json& a) { a.erase("core"); a.erase("sites"); }, "missing field `core`"},
        {[](Json& a) { a.erase("voice"); }, "missing field `voice`"},
        {[](Json& a) { a["sites"][0].erase("kind"); a["sites"][0].erase("secure"); }, "sites[0]: missing field `kind`"},
        {[](Json& a) { a["sites"][0]["secure"] = nullptr; }, "sites[0].secure: invalid type: null, expected a boolean"},
        {[](Json& a) { a["sites"][0]["project"]["trust"] = "maybe"; },
         "sites[0].project.trust: unknown variant `maybe`, expected one of `trusted`, `untrusted`, `changed`"},
        {[](Json& a) { a["sites"][0]["browserCapture"] = nullptr; },
         "sites[0].browserCapture: invalid type: null, expected a boolean"},
        {[](Json& a) { a["sites"][0]["recentLog"] = nullptr; },
         "sites[0].recentLog: invalid type: null, expected a sequence"},
        {[](Json& a) { a["sites"][0]["proxyTo"] = 65536; },
         "sites[0].proxyTo: invalid value: integer `65536`, expected u16"},
        {[](Json& a) { a["sites"][0]["proxyTo"] = -1; }, "sites[0].proxyTo: invalid value: integer `-1`, expected u16"},
        {[](Json& a) { a["sites"][0]["proxyTo"] = 8080.0; },
         "sites[0].proxyTo: invalid type: floating point `8080.0`, expected u16"},
        {[](Json& a) { a["sites"][0]["breakpoints"] = 4294967296u; },
         "sites[0].breakpoints: invalid value: integer `4294967296`, expected u32"},
        {[](Json& a) { a["sites"][0]["env"]["A"] = 5; }, "sites[0].env.A: invalid type: integer `5`, expected a string"},
        {[](Json& a) { a["sites"][0]["processes"][0]["state"] = "sleeping"; },
         "sites[0].processes[0].state: unknown variant `sleeping`, expected one of `running`, `starting`, `stopped`, "
         "`failed`"},
        {[](Json& a) { a["core"][0]["state"] = "Running"; },
         "core[0].state: unknown variant `Running`, expected one of `running`, `starting`, `stopped`, `failed`"},
        {[](Json& a) { a["core"][0] = Json::array({"proxy", "Proxy", "d", "running"}); },
         "core[0]: invalid length 4, expected struct CoreService with 5 elements"},
        {[](Json& a) { a["otlpPort"] = "4318"; }, R"(otlpPort: invalid type: string "4318", expected u16)"},
        {[](Json& a) { a["mailUnread"] = -1; }, "mailUnread: invalid value: integer `-1`, expected u64"},
        {[](Json& a) { a["sites"] = Json::object(); }, "sites: invalid type: map, expected a sequence"},
        {[](Json& a) { a["endpoint"] = "on"; }, R"(endpoint: invalid type: string "on", expected struct EndpointView)"},
        {[](Json& a) { a["sharing"].erase("hasPassword"); }, "sharing: missing field `hasPassword`"},
    };
    for (const auto& c : cases) {
        auto text = changed(c.change);
        auto from_text = read_wyvel_state_json(text);
        ASSERT_FALSE(from_text) << c.error;
        EXPECT_TRUE(from_text.error().detail().starts_with(c.error + " at line 1 column "))
            << from_text.error().detail();
        auto from_value = read_state_value(nlohmann::json::parse(text));
        ASSERT_FALSE(from_value) << c.error;
        EXPECT_EQ(from_value.error().detail(), c.error);
    }
}

TEST(StateRecord, PresenceRulesOfTheStateMembers) {
    // Optional members absent or null; the three defaulted ones absent.
    auto state = read_wyvel_state_json(changed([](Json& a) {
        a.erase("otlpPort");
        a["phpSuggestedDefault"] = nullptr;
        a["pair"] = nullptr;
        a.erase("meetings");
        a.erase("endpoint");
        a.erase("features");
    }));
    ASSERT_TRUE(state) << state.error().detail();
    EXPECT_FALSE(state->otlp_port);
    EXPECT_FALSE(state->php_suggested_default);
    EXPECT_EQ(state->features, config::Features{});
    EXPECT_FALSE(state->endpoint.on);
    EXPECT_EQ(state->meetings, api::meetings::MeetingsView{});
    EXPECT_FALSE(state->pair);
    // Null is no stand-in for a defaulted member.
    auto null_features = read_wyvel_state_json(changed([](Json& a) { a["features"] = nullptr; }));
    ASSERT_FALSE(null_features);
    EXPECT_TRUE(null_features.error().message.starts_with("invalid type: null, expected struct Features"))
        << null_features.error().detail();
    // A member given twice in the text is refused before its second value is read.
    std::string twice = daemon_answer({});
    twice.insert(1, R"("mailUnread":1,)");
    auto duplicate = read_wyvel_state_json(twice);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "duplicate field `mailUnread`");
}

TEST(StateRecord, ArrayFormsStandForTheirRecords) {
    // A site with every member given, as its members by position.
    auto positional = read_wyvel_state_json(changed([](Json& a) {
        Json site = a["sites"][0];
        site.erase("url");
        Json array = Json::array();
        for (auto& [key, value] : site.items()) array.push_back(value);
        a["sites"][0] = array;
    }));
    ASSERT_TRUE(positional) << positional.error().detail();
    auto without_url = full_site();
    without_url.url.reset();
    EXPECT_EQ(positional->sites.at(0), without_url);

    struct Case {
        std::string sites;
        std::string error;  // empty: read
    };
    const std::string base = R"("a","a.test","/a","~/a","Static","Static",null,"static",false,"stopped","parked",)"
                             R"(null,null,null,null,[],[],[],{},[],null,[])";
    // The 31 members other readers know, the last nine of which may be left off; `url` goes by name.
    const Case cases[] = {
        {"[" + base + "]", ""},
        {"[" + base + ",true,false,true,true,null,null,null,null]", ""},
        {"[" + base + ",true,false,true,true,null,null,null,null,null]", ""},
        {R"(["a","a.test"])", "sites[0]: invalid length 2, expected struct SiteView with 31 elements"},
        {"[" + base.substr(0, base.rfind(',')) + "]", "sites[0]: invalid length 21, expected struct SiteView with 31 elements"},
        {"[" + base + ",true,false,true,true,null,null,null,null,null,\"http://a.test:8080\"]",
         "sites[0]: invalid length 32, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto text = changed([&](Json& a) { a["sites"] = Json::array({Json::parse(c.sites)}); });
        auto state = read_state_value(nlohmann::json::parse(text));
        if (c.error.empty()) {
            ASSERT_TRUE(state) << state.error().detail();
            EXPECT_EQ(state->sites.at(0).domain, "a.test");
        } else {
            ASSERT_FALSE(state) << c.sites;
            EXPECT_EQ(state.error().detail(), c.error);
        }
    }
    // Left off, the four flags are off and the optional members hold nothing.
    auto shortest = read_state_value(nlohmann::json::parse(changed([&](Json& a) {
        a["sites"] = Json::array({Json::parse("[" + base + "]")});
    })));
    ASSERT_TRUE(shortest) << shortest.error().detail();
    const auto& bare = shortest->sites.at(0);
    EXPECT_FALSE(bare.browser_capture || bare.otel_to_wyvel || bare.agent || bare.ide_breakpoints);
    EXPECT_FALSE(bare.breakpoints || bare.docroot || bare.proxy_to || bare.served_folder || bare.project || bare.url);
    // A run state is one of the four.
    auto paused = read_wyvel_state_json(changed([](Json& a) { a["sites"][0]["state"] = "paused"; }));
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "unknown variant `paused`, expected one of `running`, `starting`, `stopped`, `failed`");
}

// The state record's own array form: 37 members, the last three of which may be left off.
TEST(StateRecord, TheStateArrayFormHoldsItsThirtySevenMembers) {
    Json members = Json::parse(changed([](Json&) {}));
    Json array = Json::array();
    for (const char* name : {"core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing",
                             "otlpPort", "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir",
                             "wyvelCommand", "xdebug", "sharing", "runningCount", "newSites", "workspaceJobs", "phpDefault",
                             "phpSuggestedDefault", "setupNeeded", "webhooks", "webhookKeepDays", "runtimeUpdates",
                             "notificationsUnread", "notificationSettings", "pair", "pairSettings", "models", "aiSettings",
                             "llm", "voice", "meetings", "endpoint", "features"})
        array.push_back(members.value(name, Json()));
    auto whole = read_wyvel_state_json(array.dump());
    ASSERT_TRUE(whole) << whole.error().detail();
    Json to_voice(array.begin(), array.begin() + 34);
    auto defaulted = read_wyvel_state_json(to_voice.dump());
    ASSERT_TRUE(defaulted) << defaulted.error().detail();
    EXPECT_EQ(defaulted->features, config::Features{});
    Json to_recording(array.begin(), array.begin() + 11);
    auto short_state = read_wyvel_state_json(to_recording.dump());
    ASSERT_FALSE(short_state);
    EXPECT_EQ(short_state.error().message, "invalid length 11, expected struct WyvelState with 37 elements");
    array.push_back(members.value("setup", Json()));
    EXPECT_FALSE(read_wyvel_state_json(array.dump())) << "setup goes by name only";
}

} // namespace
} // namespace wyvel::cli

namespace wyvel::cli {
namespace {

TEST(ReadinessValues, NamesOrOneMemberObjects) {
    auto read = [](std::string_view text) { return codec::decode_json<std::vector<sites::Readiness>>(text); };
    auto states = read(R"(["missing", {"on": null}, "off"])");
    ASSERT_TRUE(states) << states.error().detail();
    EXPECT_EQ(*states, (std::vector{sites::Readiness::missing, sites::Readiness::on, sites::Readiness::off}));
    auto wrong = read(R"(["Missing"])");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "unknown variant `Missing`, expected one of `on`, `off`, `missing`");
    auto number = codec::decode_json_value<std::vector<sites::Readiness>>(nlohmann::json::parse("[1]"));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().detail(), "[0]: invalid type: integer `1`, expected string or map");
}

// The backups view in its array form: seven elements in member order.
TEST(BackupsViewRecord, ArrayFormLengthsAndValues) {
    const std::string settings = R"({"enabled":false,"time":"03:00","keepDays":7})";
    const std::string service =
        R"({"id":"mysql","label":"MySQL","engine":"mysql","running":true,"databases":[{"name":"shop","exists":true,)"
        R"("totalSize":0,"skipped":false,"backups":[]}]})";
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"[" + settings + R"(,"/b","~/b",null,null,[)" + service + "],[]]", ""},
        {R"([[true,"04:00"],"/b","~/b",5,6,[],[]])", ""},
        {"[" + settings + R"(,"/b","~/b",null,null,[]])",
         "invalid length 6, expected struct BackupsView with 7 elements"},
        {"[" + settings + R"(,"/b","~/b",null,null,[],[],1])", "invalid length 8, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct BackupsView with 7 elements"},
        {"[" + settings + R"(,"/b","~/b",-1,null,[],[]])", "[3]: invalid value: integer `-1`, expected u64"},
        {"[" + settings + R"(,"/b","~/b",1.5,null,[],[]])", "[3]: invalid type: floating point `1.5`, expected u64"},
        {"[" + settings + R"(,5,"~/b",null,null,[],[]])", "[1]: invalid type: integer `5`, expected a string"},
        {"[" + settings + R"(,"/b","~/b",null,null,{},[]])", "[5]: invalid type: map, expected a sequence"},
        {R"("view")", R"(invalid type: string "view", expected struct BackupsView)"},
    };
    for (const auto& c : cases) {
        auto view = codec::decode_json_value<backups::BackupsView>(nlohmann::json::parse(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(view) << c.text << ": " << view.error().detail();
            EXPECT_EQ(view->folder, "/b");
        } else {
            ASSERT_FALSE(view) << c.text;
            EXPECT_EQ(view.error().detail(), c.error);
        }
    }
    auto positional = codec::decode_json_value<backups::BackupsView>(
        nlohmann::json::parse(R"([[true,"04:00"],"/b","~/b",5,null,[],[]])"));
    ASSERT_TRUE(positional);
    EXPECT_TRUE(positional->settings.enabled);
    EXPECT_EQ(positional->settings.keep_days, 7u);
    EXPECT_EQ(positional->last_run_at_ms, 5u);
    EXPECT_FALSE(positional->next_run_at_ms);
}

} // namespace
} // namespace wyvel::cli
