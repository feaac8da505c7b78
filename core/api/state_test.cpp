#include "core/api/state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::api {
namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

nlohmann::ordered_json written(const WyvelState& state) { return nlohmann::ordered_json::parse(write_daemon_state(state)); }

const std::vector<std::string> always = {
    "core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing",
    "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir", "wyvelCommand", "xdebug", "sharing",
    "runningCount", "newSites", "workspaceJobs", "phpDefault", "setupNeeded", "webhooks", "webhookKeepDays",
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
    EXPECT_EQ(json["sharing"].dump(),
              R"({"useDomain":false,"protected":false,"allowedIps":[],"restrictIps":false,"allowIndexing":false,)"
              R"("hasPassword":false})");
    EXPECT_EQ(keys_of(json["pairSettings"]),
              (std::vector<std::string>{"startMuted", "hideLocalAddress", "relayEveryCall", "protectedApps",
                                        "hiddenApps", "hideWyvel", "cameraLayout", "hideOwnCamera", "defaultName",
                                        "relayKey", "avatar"}));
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
    EXPECT_EQ(keys_of(json["pairSettings"]).at(10), "relayKeyId");
    EXPECT_EQ(json["llm"].dump(), R"({"phase":"off","error":"crashed"})");
    state.endpoint = {.on = true, .listening = false, .port = 11434, .error = "address in use"};
    EXPECT_EQ(written(state)["endpoint"].dump(),
              R"({"on":true,"listening":false,"port":11434,"error":"address in use"})");
}

TEST(StateRecordTest, SiteTextsJoinAsItems) {
    WyvelState state;
    state.core.push_back({.id = "dns", .label = "DNS", .detail = {}, .state = "running", .problem = {}});
    state.sites = {std::make_shared<const std::string>(R"({"id":"a"})"),
                   std::make_shared<const std::string>(R"({"id":"b","aliases":["b.test"]})")};
    const auto json = written(state);
    EXPECT_EQ(json["sites"].dump(), R"([{"id":"a"},{"id":"b","aliases":["b.test"]}])");
    EXPECT_EQ(json["core"][0]["id"], "dns");
    EXPECT_EQ(keys_of(json), always);
}

TEST(StateRecordTest, DefaultPairName) {
    const char* saved = std::getenv("USER");
    std::string keep = saved ? saved : "";
    ::setenv("USER", "ana", 1);
    EXPECT_EQ(default_pair_name(), "ana");
    ::unsetenv("USER");
    ::unsetenv("USERNAME");
    EXPECT_EQ(default_pair_name(), "Host");
    if (saved) ::setenv("USER", keep.c_str(), 1);
}

} // namespace
} // namespace wyvel::api
