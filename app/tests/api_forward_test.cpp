#include "app/api_forward.hpp"
#include "app/tests/stand_in.hpp"
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

using namespace wyvel;
using namespace wyvel::app;

namespace {

ApiResult call(const std::filesystem::path& endpoint, std::string method, std::string path,
               std::optional<nlohmann::json> body = std::nullopt) {
    return wyvel::testing::run(forward_api_request(endpoint, method, path, body));
}

} // namespace

TEST(ApiForward, MethodsBodiesAndFailures) {
    wyvel::testing::TempFolder folder;
    app::testing::StandIn daemon(folder / "run" / "wyveld.sock");
    const auto endpoint = folder / "run" / "wyveld.sock";
    daemon.answer("GET /v1/state", 200, R"({"sites":[]})");
    daemon.answer("POST /v1/x", 200, R"({"ok":true})");
    daemon.answer("POST /v1/refused", 409, R"({"error":"E","fingerprint":"f"})");
    daemon.answer("DELETE /v1/plain", 400, R"({"error":"Only a sentence."})");

    for (const char* method : {"PATCH", "PUT", "get"}) {
        auto answer = call(endpoint, method, "/v1/state");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), nlohmann::json(std::string("unsupported method ") + method));
    }
    EXPECT_TRUE(daemon.sent().empty()) << "nothing is sent for a refused method";

    EXPECT_EQ(call(endpoint, "GET", "/v1/state", nlohmann::json{{"ignored", 1}}).value(), nlohmann::json::parse(R"({"sites":[]})"));
    EXPECT_EQ(call(endpoint, "POST", "/v1/x", nlohmann::json(nullptr)).value(), nlohmann::json::parse(R"({"ok":true})"));
    EXPECT_EQ(daemon.bodies()[0], "");
    EXPECT_EQ(nlohmann::json::parse(daemon.bodies()[1]), nlohmann::json::object()) << "a null body is sent as {}";

    auto refused = call(endpoint, "POST", "/v1/refused", nlohmann::json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), nlohmann::json::parse(R"({"message":"E","body":{"error":"E","fingerprint":"f"}})"));
    auto plain = call(endpoint, "DELETE", "/v1/plain");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), nlohmann::json("Only a sentence."));
}

TEST(ApiForward, GitWritesCarryTheAgentSocket) {
    const std::optional<std::string> sock = "/run/agent.sock";
    const nlohmann::json body = {{"message", "m"}};
    struct Case {
        const char* path;
        bool adds;
    };
    for (auto [path, adds] : std::initializer_list<Case>{{"/v1/sites/shop/changes/commit?x=1", true},
                                                        {"/v1/sites/shop/changes/push", true},
                                                        {"/v1/workspaces/w1/merge", true},
                                                        {"/v1/sites/shop/merge", false},
                                                        {"/v1/sites/shop/changes/commit/x", false}}) {
        auto out = add_ssh_agent_socket(path, body, sock);
        EXPECT_EQ(out.contains("sshAuthSock"), adds) << path;
    }
    EXPECT_EQ(add_ssh_agent_socket("/v1/sites/s/changes/push", body, std::nullopt), body);
    EXPECT_EQ(add_ssh_agent_socket("/v1/sites/s/changes/push", nlohmann::json::array(), sock), nlohmann::json::array());
    EXPECT_EQ(add_ssh_agent_socket("/v1/sites/s/changes/push", {{"sshAuthSock", "old"}}, sock)["sshAuthSock"], *sock);
}
