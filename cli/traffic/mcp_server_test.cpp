#include "cli/traffic/mcp_server.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// The text of the tool's answer, marked "!" when it is an error.
std::string artisan_answer(const testing::StandInDaemon& daemon, const std::string& site) {
    const json call = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", "run_artisan"}, {"arguments", {{"site", site}, {"args", {"list"}}}}}}};
    const auto answer = mcp_answer(daemon.endpoint(), call.dump());
    if (!answer) return "<no answer>";
    const json& result = (*answer)["result"];
    return (result.value("isError", false) ? "!" : "") + result["content"][0]["text"].get<std::string>();
}

// Site entries the state reader would refuse are passed over, not read past their members.
TEST(ArtisanTool, SitesWithoutATextIdAreNotTheSiteAskedFor) {
    testing::StandInDaemon daemon;
    daemon.answer("GET /v1/state", R"({"sites":[{"path":"/srv/a"},{"id":5,"path":"/srv/b"},"shop",{"id":"blog"}]})");
    EXPECT_EQ(artisan_answer(daemon, "shop"), "!There's no site called shop");
    daemon.answer("GET /v1/state", R"({"sites":{"id":"shop"}})");
    EXPECT_EQ(artisan_answer(daemon, "shop"), "!There's no site called shop");
    daemon.answer("GET /v1/state", R"([])");
    EXPECT_EQ(artisan_answer(daemon, "shop.test"), "!There's no site called shop");
}

} // namespace
} // namespace wyvel::cli
