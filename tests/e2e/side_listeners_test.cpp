#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::e2e {
namespace {

TEST(SideListeners, EachFailsAloneAndTheDaemonServesOn) {
    HeldPort dumps(9913), otlp(9914), endpoint(9915);
    ASSERT_TRUE(dumps.port() && otlp.port() && endpoint.port()) << "ports 9913 to 9915 stay taken by others";
    TestDaemon d({.config = "[ai]\nendpoint = true\n"});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("the model endpoint didn't start"));

    const auto out = d.process().out();
    EXPECT_NE(out.find("dump collector listening port="), std::string::npos) << out;
    EXPECT_EQ(out.find("dump collector listening port=9913\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OpenTelemetry endpoint listening port="), std::string::npos) << out;

    auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    ASSERT_TRUE(state.contains("otlpPort")) << state.dump();
    EXPECT_NE(state["otlpPort"], 9914);
    EXPECT_EQ(state["endpoint"]["on"], true);
    EXPECT_EQ(state["endpoint"]["listening"], false);
    EXPECT_EQ(state["endpoint"]["error"].get<std::string>().rfind("Port 9915 couldn't be opened (", 0), 0u)
        << state["endpoint"].dump();
}

} // namespace
} // namespace wyvel::e2e
