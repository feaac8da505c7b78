#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::e2e {
namespace {

TEST(SideListeners, EachFailsAloneAndTheDaemonServesOn) {
    HeldPort dumps, otlp, endpoint;
    ASSERT_TRUE(dumps.port() && otlp.port() && endpoint.port());
    const auto text = [](const HeldPort& held) { return std::optional<std::string>(std::to_string(held.port())); };
    TestDaemon d({.env = {{"WYVEL_DUMPS_PORT", text(dumps)},
                          {"WYVEL_OTLP_PORT", text(otlp)},
                          {"WYVEL_ENDPOINT_PORT", text(endpoint)}},
                  .config = "[ai]\nendpoint = true\n"});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("the model endpoint didn't start"));
    // The model endpoint starts with its subsystem, before the other two.
    ASSERT_TRUE(d.process().wait_for_output("OpenTelemetry endpoint listening"));

    const auto out = d.process().out();
    EXPECT_NE(out.find("dump collector listening port="), std::string::npos) << out;
    EXPECT_EQ(out.find(fmt::format("dump collector listening port={}\n", dumps.port())), std::string::npos) << out;
    EXPECT_NE(out.find("OpenTelemetry endpoint listening port="), std::string::npos) << out;

    auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    ASSERT_TRUE(state.contains("otlpPort")) << state.dump();
    EXPECT_NE(state["otlpPort"], otlp.port());
    EXPECT_EQ(state["endpoint"]["on"], true);
    EXPECT_EQ(state["endpoint"]["listening"], false);
    const auto refused = fmt::format("Port {} is in use by ", endpoint.port());
    EXPECT_EQ(state["endpoint"]["error"].get<std::string>().rfind(refused, 0), 0u)
        << state["endpoint"].dump();
}

} // namespace
} // namespace wyvel::e2e
