// The variables a site process gets for the monitor: its OpenTelemetry exporter and its agent.
#include "core/monitor/agents/exporter_env.hpp"
#include "core/monitor/agents/site_agents.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>


namespace wyvel::monitor {
namespace {

std::vector<std::string> names_of(const EnvPairs& pairs) {
    std::vector<std::string> out;
    for (const auto& [name, value] : pairs) out.push_back(name);
    return out;
}

const std::vector<std::string> base = {"OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_PROTOCOL", "OTEL_EXPORTER_OTLP_HEADERS",
                                       "OTEL_BSP_SCHEDULE_DELAY",     "OTEL_BLRP_SCHEDULE_DELAY",    "OTEL_METRICS_EXPORTER",
                                       "OTEL_SERVICE_NAME",           "OTEL_RESOURCE_ATTRIBUTES"};

TEST(ExporterEnv, OwnConfigurationSettingsAndRedirects) {
    OtelEnvInput in{.site = "shop", .settings_names = {}, .dotenv_names = {}, .endpoint = "http://127.0.0.1:9914", .token = "t0k"};
    auto plain = otel_exporter_env(in);
    EXPECT_EQ(names_of(plain), base);
    EXPECT_EQ(plain[2].second, "x-wyvel-token=t0k");
    EXPECT_EQ(plain[7].second, "wyvel.site=shop");
    in.deno = true;
    EXPECT_EQ(otel_exporter_env(in).back(), (std::pair<std::string, std::string>{"OTEL_DENO", "true"}));
    in.deno = false;

    auto with = [&](std::vector<std::string> settings, std::vector<std::string> dotenv, bool redirect) {
        auto copy = in;
        copy.settings_names = std::move(settings);
        copy.dotenv_names = std::move(dotenv);
        copy.redirect_own = redirect;
        return names_of(otel_exporter_env(copy));
    };
    EXPECT_TRUE(with({}, {"otel_exporter_otlp_endpoint"}, false).empty());
    EXPECT_TRUE(with({}, {"OTEL_TRACES_EXPORTER"}, false).empty());
    EXPECT_EQ(with({}, {"OTEL_LOGS_EXPORTER"}, false), base);
    auto no_service = base;
    std::erase(no_service, "OTEL_SERVICE_NAME");
    EXPECT_EQ(with({"OTEL_SERVICE_NAME"}, {}, false), no_service);
    EXPECT_EQ(with({"OTEL_EXPORTER_OTLP_ENDPOINT"}, {}, true),
              (std::vector<std::string>{"OTEL_EXPORTER_OTLP_PROTOCOL", "OTEL_BSP_SCHEDULE_DELAY", "OTEL_BLRP_SCHEDULE_DELAY",
                                        "OTEL_METRICS_EXPORTER", "OTEL_SERVICE_NAME", "OTEL_RESOURCE_ATTRIBUTES"}));
    auto traces = in;
    traces.redirect_own = true;
    traces.dotenv_names = {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"};
    auto redirected = otel_exporter_env(traces);
    EXPECT_EQ(redirected.back(),
              (std::pair<std::string, std::string>{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://127.0.0.1:9914/v1/traces"}));
    EXPECT_TRUE(is_own_otel_setting("OTEL_EXPORTER_OTLP"));
    EXPECT_FALSE(is_own_otel_setting("OTEL_EXPORTER_OTL"));
}

TEST(ExporterEnv, DotenvNamesAndAgentPieces) {
    EXPECT_EQ(dotenv_line_name("  export export  A_B = 1 "), "A_B");
    EXPECT_EQ(dotenv_line_name("# C=1"), std::nullopt);
    EXPECT_EQ(dotenv_line_name("NOEQUALS"), std::nullopt);
    EXPECT_EQ(dotenv_line_name("=1"), std::nullopt);
    wyvel::testing::TempFolder folder;
    wyvel::testing::write_file(folder / ".env.local", "B=2\n");
    wyvel::testing::write_file(folder / ".env", "A=1\r\nexport OTEL_EXPORTER_OTLP_ENDPOINT=http://x\n#no=1\nA=3");
    EXPECT_EQ(site_dotenv_names(folder.path()), (std::vector<std::string>{"A", "OTEL_EXPORTER_OTLP_ENDPOINT", "A", "B"}));

    auto pairs = monitor_env_pairs("shop", 43211, "");
    EXPECT_EQ(pairs[0].second, "http://127.0.0.1:43211");
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"WYVEL_MONITOR_TOKEN", ""}));
    EXPECT_EQ(node_agent_import_arg("/home/a b/generated"), "--import file:///home/a%20b/generated/node/agent.mjs");
    EXPECT_EQ(node_agent_import_arg("relative"), std::nullopt);
    EXPECT_EQ(prepend_to_path_list("/g/python", std::nullopt), "/g/python");
    EXPECT_EQ(prepend_to_path_list("/g/python", "/own"), "/g/python:/own");
}

TEST(SiteAgents, OnlyANodeThatTakesImportLoadsTheAgent) {
    const std::pair<std::string_view, bool> versions[] = {
        {"v18.18.2\n", false}, {"v18.19.0\n", true}, {"v19.9.0", false}, {"v20.5.1\n", false}, {"v20.6.0", true},
        {"v20.20.2\n", true},  {"v21.0.0", true},     {"v16.20.2", false}, {"", false},         {"v22", true},
        {"lts", false},         {"v20.x", false},      {"vv+21.1.0", true},
    };
    for (const auto& [output, loads] : versions) EXPECT_EQ(node_supports_import(output), loads) << output;
}

} // namespace
} // namespace wyvel::monitor
