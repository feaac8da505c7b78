#include "core/calls/site_routes.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <fstream>

namespace wyvel::calls {
namespace {

std::vector<std::string> uris(const std::vector<sites::Route>& routes) {
    std::vector<std::string> out;
    for (const auto& r : routes) out.push_back(r.uri);
    return out;
}

TEST(SiteRoutes, LaravelOutputIsFoundAmongNoticesAndItsRecordsRead) {
    const auto parsed = parse_route_output("Laravel", "PHP Warning: [oops] in x.php\n"
                                                      R"([{"method":"GET|HEAD","uri":"users/{user}","name":" ","action":"Closure",)"
                                                      R"("middleware":"web\n auth, ,","domain":null}] trailing)");
    ASSERT_TRUE(parsed) << parsed.error().detail;
    ASSERT_EQ(parsed->size(), 1u);
    const auto& r = parsed->front();
    EXPECT_EQ(r.methods, (std::vector<std::string>{"GET", "HEAD"}));
    EXPECT_EQ(r.uri, "/users/{user}");
    EXPECT_EQ(r.name, std::nullopt);
    EXPECT_EQ(r.action, "Closure");
    EXPECT_EQ(r.middleware, (std::vector<std::string>{"web", "auth"}));
    const auto array = parse_route_output("laravel", R"([{"method":"POST","uri":"/x","middleware":["a ",3,"b"]}])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->front().middleware, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(parse_route_output("Laravel", "Your application doesn't have any routes.")->size(), 0u);
    const auto shape = parse_route_output("Laravel", R"([{"method":"GET"}])");
    ASSERT_FALSE(shape);
    EXPECT_NE(shape.error().detail.find("uri"), std::string::npos) << shape.error().detail;
    // JSON of the wrong shape is reported as the reader words it, with where it was found.
    for (const auto& [framework, output, detail] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Laravel", R"([{"uri":5}])", "[0].uri: invalid type: integer `5`, expected a string at line 1 column 9"},
             {"Laravel", R"([{"uri":"a","uri":"b","method":"GET"}])", "[0]: duplicate field `uri` at line 1 column 17"},
             {"Laravel", "Warning: [x] here\n[5]", "[0]: invalid type: integer `5`, expected struct LaravelRoute at line 1 column 2"},
             {"Laravel", R"([{"uri":"/a","method":null}])", "[0].method: invalid type: null, expected a string at line 1 column 26"},
             {"Symfony", R"({"a":{"path":1}})", "a.path: invalid type: integer `1`, expected a string at line 1 column 14"},
             {"Symfony", R"({"a":{"path":"/a","path":"/b"}})", "a: duplicate field `path` at line 1 column 24"}}) {
        const auto refused = parse_route_output(framework, output);
        ASSERT_FALSE(refused) << output;
        EXPECT_EQ(refused.error().detail, detail) << output;
    }
    EXPECT_EQ(parse_route_output("Laravel", "  \n\n").error().detail, "it printed nothing");
    const std::string long_line = "\n" + std::string(200, 'x');
    const std::string cut = std::string(159, 'x') + std::string("…");
    EXPECT_EQ(parse_route_output("Laravel", long_line).error().detail, cut);
}

TEST(SiteRoutes, SymfonyRoutesAreNamedByTheirKeys) {
    const auto parsed = parse_route_output(
        "Symfony", R"(notice {x} {"home":{"path":"/","host":"ANY","method":"ANY","defaults":{"_controller":"App\\Home"}},)"
                   R"("save":{"path":"save","host":"api.test","method":"POST|PUT"}})");
    ASSERT_TRUE(parsed) << parsed.error().detail;
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].methods, std::vector<std::string>{"GET"});
    EXPECT_EQ((*parsed)[0].name, "home");
    EXPECT_EQ((*parsed)[0].domain, std::nullopt);
    EXPECT_EQ((*parsed)[0].action, "App\\Home");
    EXPECT_EQ((*parsed)[1].uri, "/save");
    EXPECT_EQ((*parsed)[1].methods, (std::vector<std::string>{"POST", "PUT"}));
    EXPECT_EQ((*parsed)[1].domain, "api.test");
}

TEST(SiteRoutes, TheFrameworksOwnRoutesAreDropped) {
    std::vector<sites::Route> routes;
    for (const auto* uri : {"/up", "/storage/{path}", "/sanctum/csrf-cookie", "/telescope/requests", "/livewire/update",
                            "/_profiler/abc", "/_wdt/abc", "/_ignition/health", "/uploads", "/pulses", "/api/horizon"}) {
        routes.push_back({{"GET", "HEAD"}, uri, {}, {}, {}, {}});
    }
    routes.push_back({{"HEAD"}, "/only-head", {}, {}, {}, {}});
    const auto kept = filter_framework_routes(routes);
    EXPECT_EQ(uris(kept), (std::vector<std::string>{"/uploads", "/pulses", "/api/horizon"}));
    EXPECT_EQ(kept.front().methods, std::vector<std::string>{"GET"});
}

TEST(SiteRoutes, AFailedCommandShowsItsTellingLine) {
    EXPECT_EQ(command_failure_detail("PHP Warning: x\n  Class \"Foo\"   not\tfound.  \n"), "Class \"Foo\" not found");
    EXPECT_EQ(command_failure_detail("Warning: only"), "Warning: only");
    EXPECT_EQ(command_failure_detail(""), "it printed nothing");
    EXPECT_EQ(command_failure_detail(std::string(400, 'y')), std::string(300, 'y'));
}

TEST(SiteRoutes, TheFingerprintFollowsTheRouteFiles) {
    testing::TempFolder site;
    const auto a = route_files_fingerprint(site.path(), "Laravel");
    std::ofstream(site.path() / "composer.lock") << "";
    const auto b = route_files_fingerprint(site.path(), "Laravel");
    EXPECT_NE(a, b) << "an empty file isn't an absent one";
    std::filesystem::create_directories(site.path() / "routes");
    std::ofstream(site.path() / "routes" / "web.php") << "<?php";
    const auto c = route_files_fingerprint(site.path(), "Laravel");
    EXPECT_NE(b, c);
    EXPECT_EQ(c, route_files_fingerprint(site.path(), "Laravel"));
    EXPECT_NE(c, route_files_fingerprint(site.path(), "Symfony"));
}

// Another framework has no route files: its fingerprint is its name's alone, whatever the folder
// holds, and a name differing only in case and spaces is the same name.
TEST(SiteRoutes, AnotherFrameworksFingerprintIsItsNamesAlone) {
    testing::TempFolder site;
    const auto bare = route_files_fingerprint(site.path(), "Hugo");
    std::ofstream(site.path() / "composer.lock") << "{}";
    std::filesystem::create_directories(site.path() / "routes");
    std::ofstream(site.path() / "routes" / "web.php") << "<?php";
    EXPECT_EQ(route_files_fingerprint(site.path(), "Hugo"), bare);
    EXPECT_EQ(route_files_fingerprint(site.path(), " HUGO "), bare);
    EXPECT_EQ(route_files_fingerprint(site.path(), "Laravel "), route_files_fingerprint(site.path(), "laravel"));
}

TEST(SiteRoutes, RoutesBecomeCallsGroupedByTheirFirstMeaningfulSegment) {
    using sites::Route;
    const std::vector<Route> routes = {
        {{"GET"}, "/api/users", std::nullopt, "Closure", {"api", "auth:sanctum"}, std::nullopt},
        {{"POST", "PUT"}, "/api/users/{user}", "users.update", "App\\UserController@update", {"auth:sanctum"}, "api.shop.test"},
        {{"GET"}, "/users/{user?}", std::nullopt, std::nullopt, {"web", "auth"}, std::nullopt},
        {{"DELETE"}, "/users/{id<\\d{2}>}", std::nullopt, std::nullopt, {"web"}, std::nullopt},
        {{"GET"}, "/api/v1/orders", std::nullopt, std::nullopt, {"auth:api"}, std::nullopt},
        {{"GET"}, "/api/v1/orders/{order}", std::nullopt, std::nullopt, {"auth:api"}, std::nullopt},
        {{"GET"}, "/api/v1/invoices", std::nullopt, std::nullopt, {}, std::nullopt},
        {{"GET", "POST"}, "/order-items", std::string(100, 'n'), std::nullopt, {}, std::nullopt},
        {{"GET"}, "/{slug}", std::nullopt, std::nullopt, {}, std::nullopt},
    };
    const auto made = routes_to_calls(routes);
    std::vector<std::string> folders;
    for (const auto& f : made.folders) folders.push_back(f.key + "=" + f.name);
    EXPECT_EQ(folders, (std::vector<std::string>{"api/users=Users API", "users=Users", "api/orders=Orders", "order-items=Order items"}));
    // Every call of api/users signs in with Sanctum: the folder does, its calls inherit.
    EXPECT_TRUE(std::holds_alternative<api::calls::SanctumAuth>(made.folders[0].auth));
    EXPECT_TRUE(std::holds_alternative<api::calls::BearerAuth>(made.folders[2].auth));
    EXPECT_TRUE(std::holds_alternative<api::calls::InheritAuth>(made.folders[1].auth));
    ASSERT_EQ(made.calls.size(), 11u);
    const auto& list = made.calls[0];
    EXPECT_EQ(list.name, "GET /api/users");
    EXPECT_EQ(list.request.url, "{{site.url}}/api/users");
    EXPECT_EQ(list.request.headers.at(0).name, "Accept");
    EXPECT_TRUE(std::holds_alternative<api::calls::NoBody>(list.request.body));
    EXPECT_TRUE(std::holds_alternative<api::calls::InheritAuth>(list.request.auth));
    const auto& put = made.calls[2];
    EXPECT_EQ(put.name, "users.update (PUT)");
    EXPECT_EQ(put.request.url, "{{site.url}}/api/users/{{user}}");
    EXPECT_EQ(std::get<api::calls::JsonBody>(put.request.body).text, "{\n  \n}");
    EXPECT_EQ(put.request.docs, "Handled by App\\UserController@update.\nAnswers on api.shop.test.");
    const auto& web = made.calls[3];
    EXPECT_EQ(web.request.url, "{{site.url}}/users/{{user}}");
    EXPECT_TRUE(web.request.headers.empty());
    EXPECT_TRUE(std::holds_alternative<api::calls::InheritAuth>(web.request.auth)) << "plain auth is for API routes";
    EXPECT_EQ(made.calls[4].request.url, "{{site.url}}/users/{{id}}");
    EXPECT_EQ(made.calls[7].folder, std::nullopt) << "a folder of one call stays at the top";
    EXPECT_EQ(made.calls[8].name, std::string(79, 'n') + std::string("…") + "");
    EXPECT_EQ(made.calls[10].folder, std::nullopt);
}

} // namespace
} // namespace wyvel::calls
