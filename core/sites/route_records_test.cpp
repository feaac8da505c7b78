#include "core/sites/route_records.hpp"

#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

TEST(SymfonyRoutes, MembersComeInDocumentOrderAndBrokenMapsGiveNothing) {
    const auto read = read_symfony_routes(
        "{\r\n\t\"zeta\": {\"path\": \"/z\", \"host\": \"ANY\", \"method\": \"GET|POST\", \"pathRegex\": \"x\","
        " \"defaults\": {\"_controller\": \"App\\\\Z::run\", \"page\": 1}},\n"
        " \"alpha\": {\"path\": \"/a\", \"host\": \"\", \"method\": \"ANY\", \"defaults\": {}},"
        " \"alpha\": {\"path\": \"/a2\"}}");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].first, "zeta");
    EXPECT_EQ((*read)[0].second.method, "GET|POST");
    EXPECT_EQ((*read)[0].second.defaults.at("_controller"), "App\\Z::run");
    EXPECT_EQ((*read)[1].first, "alpha");
    EXPECT_EQ((*read)[2].second.path, "/a2") << "a repeated name is a second route";

    for (const char* broken : {R"({"a": {"path": "/a"})", R"({"a" {"path": "/a"}})", R"({"a": {"path": 3}})",
                               R"({"a": {"host": "x"}})", R"([])", R"({"a": {"path": "/a"}} x)"}) {
        EXPECT_FALSE(read_symfony_routes(broken)) << broken;
    }
}

TEST(RouteRecords, AbsentTextsAreWrittenAsNull) {
    Route route;
    route.methods = {"GET", "HEAD"};
    route.uri = "api/users";
    route.action = "UserController@index";
    EXPECT_EQ(codec::encode_json(RouteList{"Laravel", "php artisan route:list --json", {route}}).dump(),
              R"({"framework":"Laravel","command":"php artisan route:list --json","routes":[{"methods":["GET","HEAD"],)"
              R"("uri":"api/users","name":null,"action":"UserController@index","middleware":[],"domain":null}]})");
}

TEST(RouteRecords, OnlyTheSegmentAfterALeadingApiIsAVersion) {
    struct Case {
        const char* path;
        bool version;
    };
    const Case cases[] = {{"api/v2/users", true}, {"/api/v10", true},       {"api/version/users", false},
                          {"v2/users", false},    {"api/V2/users", false},  {"api/v/users", false},
                          {"api/v2x", false},     {"web/api/v2", false},    {"api", false}};
    for (const auto& c : cases) EXPECT_EQ(has_api_version_segment(c.path), c.version) << c.path;
}

} // namespace
} // namespace wyvel::sites
