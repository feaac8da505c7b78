#include "cli/traffic/call_command.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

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

} // namespace
} // namespace wyvel::cli
