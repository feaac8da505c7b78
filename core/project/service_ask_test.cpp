#include "core/project/service_ask.hpp"

#include "core/base/hash.hpp"
#include "core/codec/toml_writer.hpp"

#include <gtest/gtest.h>

namespace wyvel::project {
namespace {

std::string settings_json(const ServiceAsk& ask) {
    nlohmann::ordered_json value;
    write_service_ask(ask, value);
    return value.dump();
}

std::string digest_json(const ServiceAsk& ask) {
    std::string out;
    write_service_ask_digest(service_ask_digest(ask), out);
    return out;
}

TEST(ServiceAskForms, SettingsAndDigestForms) {
    struct Case {
        ServiceAsk ask;
        std::string_view settings;
        std::string_view digest;
    };
    const Case cases[] = {
        {{"8.4", {}}, R"("8.4")", R"({"extensions":[],"version":"8.4"})"},
        {{"17", {"postgis"}}, R"({"version":"17","extensions":["postgis"]})", R"({"extensions":["postgis"],"version":"17"})"},
        {{std::nullopt, {"postgis"}}, R"({"extensions":["postgis"]})", R"({"extensions":["postgis"],"version":null})"},
        {{std::nullopt, {}}, "{}", R"({"extensions":[],"version":null})"},
        {{"17", {"postgis", "pgvector", "postgis"}}, R"({"version":"17","extensions":["postgis","pgvector","postgis"]})",
         R"({"extensions":["pgvector","postgis"],"version":"17"})"},
        {{"1\"\x01\x7f", {"ab", "a", "B"}}, "{\"version\":\"1\\\"\\u0001\x7f\",\"extensions\":[\"ab\",\"a\",\"B\"]}",
         "{\"extensions\":[\"B\",\"a\",\"ab\"],\"version\":\"1\\\"\\u0001\x7f\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_json(c.ask), c.settings);
        EXPECT_EQ(digest_json(c.ask), c.digest);
    }
}

TEST(ServiceAskForms, TomlKeepsAPlainVersionOnItsLineAndTablesOtherwise) {
    ProjectSettings settings;
    settings.services["mysql"] = {"8.4", {}};
    settings.services["postgres"] = {"17", {"postgis"}};
    settings.services["redis"] = {std::nullopt, {}};
    const auto text = project_settings_toml(settings).value();
    EXPECT_NE(text.find("mysql = \"8.4\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[services.postgres]\nversion = \"17\"\nextensions = [\"postgis\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[services.redis]\n"), std::string::npos) << text;
}

TEST(SiteSettingsFingerprint, OverTheCompactSettingsAndTheUnreadableByte) {
    ProjectSettings empty;
    EXPECT_EQ(site_settings_fingerprint(empty, false), to_hex(sha256(std::string("{}\0", 3))));
    EXPECT_EQ(site_settings_fingerprint(empty, true), to_hex(sha256(std::string("{}\1", 3))));

    ProjectSettings a;
    a.php = "8.4";
    a.aliases = {"x", "y"};
    a.services["postgres"] = {"17", {"postgis"}};
    a.processes["queue"].command = "php artisan queue:work";
    a.processes["queue"].keep_running = true;
    EXPECT_EQ(project_settings_json(a),
              R"({"php":"8.4","aliases":["x","y"],"services":{"postgres":{"version":"17","extensions":["postgis"]}},)"
              R"("processes":{"queue":{"command":"php artisan queue:work","keep_running":true}}})");
    ProjectSettings b = a;
    b.aliases = {"y", "x"};
    EXPECT_NE(site_settings_fingerprint(a, false), site_settings_fingerprint(b, false));
}

} // namespace
} // namespace wyvel::project
