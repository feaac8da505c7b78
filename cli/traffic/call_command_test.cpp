#include "cli/traffic/call_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
using namespace testing;

// Columns count characters, so a name in wide letters lines up with one in narrow ones.
TEST(CallTables, ColumnsArePaddedByCharactersAndNeverCut) {
    const auto collection = Json::parse(R"({
        "folders": [{"id": "f1", "name": "Orders"}],
        "calls": [
            {"id": "c-1", "name": "注文一覧", "folder": "f1", "request": {"method": "GET", "url": "/api/orders"}},
            {"id": "c-123456789", "name": "Ping", "request": {"method": "DELETE", "url": "/ping"}}
        ]})");
    EXPECT_EQ(calls_table(collection),
              "c-1     Orders           GET     注文一覧                         /api/orders\n"
              "c-123456789                  DELETE  Ping                         /ping\n");

    const auto run = Json::parse(R"({"results": [
        {"name": "Créer", "method": "POST", "status": 201, "failed": 0},
        {"name": "Lost", "method": "GET", "status": null, "failed": 0, "message": "Couldn't connect"},
        {"name": "Bad", "method": "GET", "status": 500, "failed": 2}]})");
    EXPECT_EQ(run_table(run), "passed  POST    201  Créer\n"
                              "failed  GET     -    Lost  Couldn't connect\n"
                              "failed  GET     500  Bad\n");

    const auto routes = Json::parse(R"({"routes": [{"methods": ["GET", "HEAD"], "uri": "/ünïcode", "name": "home"}]})");
    EXPECT_EQ(routes_table(routes), "GET|HEAD   /ünïcode                                 home\n");
}

// A hop's time is any JSON number; past what a 64-bit integer holds it must not turn negative.
TEST(CallSend, HopTimesRoundToWholeMillisecondsAtAnySize) {
    const struct {
        const char* ms;
        const char* shown;
    } cases[] = {
        {"12.6", "13"}, {"12.4", "12"}, {"0", "0"}, {"-0.4", "0"}, {"null", "0"},
        {"9223372036854775807", "9223372036854775807"}, {"18446744073709551615", "18446744073709551615"},
        {"1e20", "100000000000000000000"},
    };
    for (const auto& c : cases) {
        StandInDaemon daemon;
        daemon.answer("GET /v1/state", state_answer({site_in("shop", "/srv/shop")}));
        daemon.answer("GET /v1/sites/shop/calls", R"({"calls":[],"folders":[],"environments":[]})");
        daemon.answer("POST /v1/sites/shop/calls/send",
                      fmt::format(R"({{"outcome":{{"kind":"response","hops":[{{"method":"GET","url":"/a","status":200,"ms":{}}}],
                                      "body":{{"text":"ok","truncated":false,"size":2}},"checks":[]}}}})",
                                  c.ms));
        CapturedConsole console;
        ASSERT_EQ(run_handler(run_call_command, parsed({"call", "send", "/a", "--site", "shop"}), daemon, console), 0)
            << c.ms;
        EXPECT_EQ(console.err, fmt::format("GET /a  200  {} ms\n", c.shown)) << c.ms;
        EXPECT_EQ(console.out, "ok\n");
    }
}

} // namespace
} // namespace wyvel::cli
