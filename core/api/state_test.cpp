/*
 * Checks the JSON text written for the daemon's state record: its members, their order, and what
 * is left out when an optional value is absent. Most tests fill a WyvelState, write it and parse
 * the text into an ordered_json, which keeps members as written, so order is compared along with
 * values. The test of kept texts compares raw strings instead, taking one StateTexts through a
 * chain of changes to one state. The last test covers the fallback pair name and alters the
 * process environment to reach each source.
 */
#include "core/api/state.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace wyvel::api {
namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Parsing throws on malformed text, so a misplaced comma or quote fails the calling test. The
// writer gets a copy, which leaves the caller's state whole for further changes.
nlohmann::ordered_json written(const WyvelState& state) { return nlohmann::ordered_json::parse(write_daemon_state(state)); }

// The top-level members of a record whose optionals are empty, in the order `members_of` lists
// them after `core` and `sites`. otlpPort, phpSuggestedDefault and pair are absent here; a new
// member that is not optional has to be added at its place.
const std::vector<std::string> always = {
    "core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing",
    "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir", "wyvelCommand", "xdebug", "sharing",
    "runningCount", "newSites", "workspaceJobs", "phpDefault", "setupNeeded", "setup", "webhooks", "webhookKeepDays",
    "runtimeUpdates", "notificationsUnread", "notificationSettings", "pairSettings", "models", "aiSettings", "llm",
    "voice", "meetings", "endpoint", "features"};

TEST(StateRecordTest, MemberOrderWithAndWithoutOptionalMembers) {
    WyvelState state;
    EXPECT_EQ(keys_of(written(state)), always);

    state.otlp_port = 4318;
    state.php_suggested_default = "8.4";
    state.pair = pair::PairView{};
    auto json = written(state);
    auto expected = always;
    // `before` has to be a key already in the list: the new key goes one past the place found.
    auto insert_after = [&](const char* before, const char* key) {
        expected.insert(std::find(expected.begin(), expected.end(), before) + 1, key);
    };
    insert_after("dumpsCapturing", "otlpPort");
    insert_after("phpDefault", "phpSuggestedDefault");
    insert_after("notificationSettings", "pair");
    EXPECT_EQ(keys_of(json), expected);
    EXPECT_EQ(json["otlpPort"], 4318);
}

TEST(StateRecordTest, NestedViewsInTheirOrder) {
    WyvelState state;
    state.pair_settings.default_name = "ana";
    auto json = written(state);
    // The settings are flattened, so their members stand directly in `sharing`, ahead of
    // hasPassword.
    EXPECT_EQ(json["sharing"].dump(),
              R"({"useDomain":false,"protected":false,"allowedIps":[],"restrictIps":false,"allowIndexing":false,)"
              R"("hasPassword":false})");
    EXPECT_EQ(keys_of(json["pairSettings"]),
              (std::vector<std::string>{"startMuted", "hideLocalAddress", "relayEveryCall", "protectedApps",
                                        "hiddenApps", "hideWyvel", "cameraLayout", "hideOwnCamera", "defaultName",
                                        "relayKey", "avatar"}));
    // Absent catalogueError and diskFree are left out altogether, while gpuGb inside the hardware
    // record is written as null.
    EXPECT_EQ(json["models"].dump(),
              R"({"hardware":{"mac":false,"appleSilicon":false,"ramGb":0.0,"gpuGb":null,"backend":"cpu"},)"
              R"("published":false,"jobs":[],"models":[],"diskUsed":0})");
    EXPECT_EQ(json["llm"].dump(), R"({"phase":"off"})");
    EXPECT_EQ(json["endpoint"].dump(), R"({"on":false,"listening":false,"port":0})");
    EXPECT_FALSE(json["preferences"].contains("editor"));

    state.sharing.settings.expire_minutes = 30;
    state.pair_settings.relay_key_id = "k1";
    state.llm.error = "crashed";
    json = written(state);
    EXPECT_EQ(json["sharing"]["expireMinutes"], 30);
    // Eight settings, defaultName and relayKey fill places 0 to 9, so relayKeyId takes 10 and
    // moves avatar to 11.
    EXPECT_EQ(keys_of(json["pairSettings"]).at(10), "relayKeyId");
    EXPECT_EQ(json["llm"].dump(), R"({"phase":"off","error":"crashed"})");
    state.endpoint = {.on = true, .listening = false, .port = 11434, .error = "address in use"};
    EXPECT_EQ(written(state)["endpoint"].dump(),
              R"({"on":true,"listening":false,"port":11434,"error":"address in use"})");
}

TEST(StateRecordTest, SiteTextsJoinAsItems) {
    WyvelState state;
    state.core.push_back({.id = "dns", .label = "DNS", .detail = {}, .state = "running", .problem = {}});
    // Site texts are pasted into the answer unparsed, so two of them also test the comma between
    // items.
    state.sites = {std::make_shared<const std::string>(R"({"id":"a"})"),
                   std::make_shared<const std::string>(R"({"id":"b","aliases":["b.test"]})")};
    const auto json = written(state);
    EXPECT_EQ(json["sites"].dump(), R"([{"id":"a"},{"id":"b","aliases":["b.test"]}])");
    EXPECT_EQ(json["core"][0]["id"], "dns");
    EXPECT_EQ(keys_of(json), always);
}

// A record with every optional member there and texts that need escaping.
WyvelState full_state() {
    using Json = nlohmann::ordered_json;
    WyvelState s;
    s.core.push_back({.id = "proxy", .label = "Proxy", .detail = "127.0.0.1:80, :443", .state = "running", .problem = {}});
    s.core.push_back({.id = "dns", .label = "DNS", .detail = {}, .state = "failed", .problem = Json{{"code", 5}}});
    s.sites = {std::make_shared<const std::string>(R"({"id":"a","path":"/x/\"a\""})")};
    s.parked_paths = {"/home/ana/Sites", "/tmp/caf\u00e9 \"quoted\"\n"};
    // A braced list made up of pairs that start with a string would become an object; the explicit
    // arrays keep `connection` a list of lists, [["DB_PORT","3306"]].
    s.services = Json::array({Json{{"id", "mysql"}, {"progress", 0.25}, {"connection", Json::array({Json::array({"DB_PORT", "3306"})})}}});
    s.runtimes = Json::array({Json{{"name", "PHP"}, {"version", "8.4"}, {"installed", true}}});
    s.mail = Json::array({Json{{"subject", "tab\there"}}});
    s.mail_unread = 2;
    s.dumps_capturing = true;
    s.otlp_port = 4318;
    s.recording = true;
    s.php_conf_dir = "/data/php/conf.d";
    s.wyvel_command = "/usr/bin/wyvel";
    s.running_count = 3;
    s.new_sites = Json::array({Json{{"name", "shop"}}});
    s.php_default = "8.4";
    s.php_suggested_default = "8.5";
    s.setup_needed = true;
    s.webhook_keep_days = 7;
    s.runtime_updates = 1;
    s.notifications_unread = 4;
    s.pair = pair::PairView{};
    s.pair_settings.default_name = "ana";
    s.pair_settings.relay_key_id = "k1";
    s.models.disk_free = 1024;
    s.llm.error = "crashed";
    s.endpoint = {.on = true, .listening = false, .port = 11434, .error = "address in use"};
    return s;
}

// The answer is exactly what the one JSON tree of its members writes.
TEST(StateRecordTest, WrittenAsItsTreeWouldBe) {
    for (const auto& state : {WyvelState{}, full_state()}) {
        const auto text = write_daemon_state(state);
        const auto tree = nlohmann::ordered_json::parse(text);
        // Holds only if the hand-joined text has the spacing, escapes and number forms that `dump`
        // gives, and no member name twice, since parsing would merge the two.
        EXPECT_EQ(tree.dump(), text);
        EXPECT_EQ(tree["services"], state.services);
        EXPECT_EQ(tree["parkedPaths"], state.parked_paths);
    }
}

// Each answer through kept texts is the answer written afresh, whatever changed since the one before.
TEST(StateRecordTest, KeptTextsFollowEveryChange) {
    using Json = nlohmann::ordered_json;
    // The changes add up, each applied to the state the one before left, so their order matters.
    // The progress steps go 0.0, -0.0, 1.0, 1: neighbours such as 1.0 and 1 compare equal as
    // numbers but are written differently, so a plain == would reuse a stale text.
    const std::vector<std::pair<const char*, std::function<void(WyvelState&)>>> changes = {
        {"nothing", [](WyvelState&) {}},
        {"a service", [](WyvelState& s) { s.services[0]["id"] = "mariadb"; }},
        {"the sign of zero", [](WyvelState& s) { s.services[0]["progress"] = -0.0; }},
        {"a float", [](WyvelState& s) { s.services[0]["progress"] = 1.0; }},
        {"an integer for an equal float", [](WyvelState& s) { s.services[0]["progress"] = 1; }},
        {"member order inside", [](WyvelState& s) {
             // The same members and values as in full_state, only in another order, which has to
             // show in the text.
             s.runtimes[0] = Json{{"version", "8.4"}, {"name", "PHP"}, {"installed", true}};
         }},
        {"an optional member gone", [](WyvelState& s) { s.otlp_port.reset(); }},
        {"an optional member back", [](WyvelState& s) { s.otlp_port = 4319; }},
        {"a record member", [](WyvelState& s) { s.llm.error.reset(); }},
        {"a site", [](WyvelState& s) { s.sites.push_back(std::make_shared<const std::string>(R"({"id":"b"})")); }},
        {"the last member", [](WyvelState& s) { s.features.debug = !s.features.debug; }},
    };
    // Shared by all the steps, since texts are reused only from an earlier write of the same
    // object.
    StateTexts texts;
    auto state = full_state();
    // Replaces 0.25, so that the later step to -0.0 changes nothing but the sign.
    state.services[0]["progress"] = 0.0;
    // Nothing is kept yet, so this write renders every member and fills the store for the first
    // step.
    EXPECT_EQ(texts.write(state), write_daemon_state(state));
    for (const auto& [what, change] : changes) {
        change(state);
        // Removing otlpPort moves the members behind it up one place, so their names no longer
        // match the kept ones and they are written afresh; bringing it back does the same.
        EXPECT_EQ(texts.write(state), write_daemon_state(state)) << what;
    }
}

TEST(StateRecordTest, DefaultPairName) {
    const char* saved = std::getenv("USER");
    // Copied because changing the variable may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    ::setenv("USER", "ana", 1);
    EXPECT_EQ(default_pair_name(), "ana");
    ::unsetenv("USER");
    ::unsetenv("USERNAME");
    // With both variables gone the name comes from the account database, so the user running the
    // test needs an entry there.
    EXPECT_EQ(default_pair_name(), ::getpwuid(::getuid())->pw_name);
    if (saved) ::setenv("USER", keep.c_str(), 1);
}

} // namespace
} // namespace wyvel::api
