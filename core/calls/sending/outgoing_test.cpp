#include "core/calls/sending/outgoing.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::calls {
namespace {

using wyvel::testing::TempFolderTest;

CallRequest request(std::string method, std::string url) {
    CallRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

TEST(CallVars, ScopesInOrderThenTheSite) {
    VarContext vars;
    push_scope(vars, {{"token", "captured"}});
    push_scope(vars, {{"id", "call"}, {"id", "later"}, {"token", "call"}});
    push_scope(vars, {{"host", "folder"}});
    vars.site_vars["site.url"] = "https://shop.test";
    EXPECT_EQ(*substitute_call_vars("{{token}}/{{ id }}/{{host}}", vars), "captured/later/folder");
    EXPECT_EQ(*substitute_call_vars("{{{site.url}}}", vars), "{https://shop.test}");
    EXPECT_EQ(*substitute_call_vars("{{not a name}}", vars), "{{not a name}}");
    EXPECT_EQ(substitute_call_vars("{{a}}{{b}}{{a}}{{$foo}}", vars).error().message(),
              "Set a, b and $foo in the environment or the call, then send again.");
    const auto uuid = *substitute_call_vars("{{$uuid}}", vars);
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, *substitute_call_vars("{{$uuid}}", vars));
    EXPECT_LE(std::stoi(*substitute_call_vars("{{$randomInt}}", vars)), 1000);
    EXPECT_EQ(substitute_call_vars("{{$now}}", vars)->size(), 20u);
}

// A clock whose year has no four-digit form can't give {{$now}}; the sentence says so.
TEST(CallVars, NowIsRfc3339OrSaysWhyNot) {
    const std::pair<std::int64_t, std::string> made[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {253402300799999, "9999-12-31T23:59:59Z"},
    };
    for (const auto& [ms, text] : made) EXPECT_EQ(now_variable_text(ms).value(), text) << ms;
    EXPECT_EQ(now_variable_text(253402300800000).error().message(),
              "Couldn't make {{$now}}: RFC 3339 dates have four-digit years, and the clock says 10000. Send again.");
}

TEST(CallAddresses, ResolvedAgainstTheSite) {
    const std::optional<std::string> base = "https://shop.test:8443//";
    EXPECT_EQ(resolve_call_address(" /a?b=1 ", base)->href(), "https://shop.test:8443/a?b=1");
    EXPECT_EQ(resolve_call_address("shop.test/x", base)->href(), "https://shop.test/x");
    for (std::string_view bad : {"", "ftp://shop.test/", "/x"}) {
        auto resolved = resolve_call_address(bad, bad == "/x" ? std::nullopt : base);
        ASSERT_FALSE(resolved) << bad;
        EXPECT_EQ(resolved.error().message(),
                  std::string(bad) + " isn't an address Quenlo can send to. Start it with https:// or a / for the site.");
    }
}

TEST(Masks, LongestFirstAndShortOnesLeft) {
    EXPECT_EQ(mask_secrets("key=abcdefgh", {"abcd", "abcdefgh"}), "key=••••••");
    EXPECT_EQ(mask_secrets("abc", {"abc"}), "abc");
    EXPECT_EQ(mask_secrets("x éééé y", {"éééé"}), "x •••••• y");
    auto body = capture_body(std::string(2 << 20, 'a'), 2 << 20, {});
    EXPECT_EQ(body.text->size(), 1u << 20);
    EXPECT_TRUE(body.truncated);
    auto binary = capture_body("\xff\xfe", 2, {});
    EXPECT_FALSE(binary.text);
    EXPECT_FALSE(capture_body("", 0, {}).text);
}

TEST(Outgoing, FoldersHeadersAuthBodyAndMasks) {
    VarContext vars;
    push_scope(vars, {{"pw", "s3cret word"}, {"id", "7"}});
    add_secret(vars, "s3cret word");
    CallFolder top;
    top.id = "f-1";
    top.headers = {{"x-team", "top", true}};
    top.auth = api::calls::BasicAuth{"me", "{{pw}}"};
    CallFolder near;
    near.id = "f-2";
    near.headers = {{"X-Team", "near", true}, {"  ", "blank", true}};
    BuildInput input;
    input.folders = {near, top};
    input.request = request(" post ", "/items/{{id}}");
    input.request.params = {{"q", "a b", true}, {"off", "x", false}};
    input.request.body = api::calls::JsonBody{R"({"id":{{id}}})"};
    input.vars = &vars;
    input.base_address = "https://shop.test";
    auto built = build_outgoing_request(input);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->method, "POST");
    EXPECT_EQ(built->url.href(), "https://shop.test/items/7?q=a+b");
    EXPECT_EQ(built->body, R"({"id":7})");
    EXPECT_EQ(*header_value(built->headers, "x-team"), "near");
    EXPECT_EQ(*header_value(built->headers, "content-type"), "application/json");
    EXPECT_EQ(*header_value(built->headers, "accept"), "*/*");
    EXPECT_EQ(*header_value(built->headers, "authorization"), "Basic bWU6czNjcmV0IHdvcmQ=");
    // The secret, its form and JSON forms and the credentials that hold it are all masked.
    for (std::string mask : {"s3cret word", "s3cret+word", "s3cret%20word", "bWU6czNjcmV0IHdvcmQ="}) {
        EXPECT_NE(std::find(built->secrets.begin(), built->secrets.end(), mask), built->secrets.end()) << mask;
    }

    input.request.auth = api::calls::OAuth2Auth{};
    EXPECT_EQ(build_outgoing_request(input).error().message(),
              "This call signs in with OAuth 2 and has no token yet. Get one from Auth › Get a new token.");
    input.request.auth = api::calls::BearerAuth{"  "};
    input.request.body = api::calls::GraphqlBody{"{ a }", "{nope"};
    EXPECT_TRUE(build_outgoing_request(input).error().message().starts_with("The GraphQL variables aren't JSON: "));
}

class OutgoingFiles : public TempFolderTest {};

TEST_F(OutgoingFiles, AiToolsSendOnlyFilesOfTheSite) {
    const auto site = dir / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "body.json") << "{}";
    std::ofstream(dir / "outside.txt") << "private";
    std::filesystem::create_symlink(dir / "outside.txt", site / "link.txt");
    BuildInput input;
    input.request = request("POST", "https://shop.test/");
    input.site_folder = site;
    input.request.body = api::calls::FileBody{"body.json"};
    auto mine = build_outgoing_request(input);
    ASSERT_TRUE(mine);
    EXPECT_EQ(*header_value(mine->headers, "content-type"), "application/json");
    input.files_inside_site = true;
    EXPECT_TRUE(build_outgoing_request(input));
    for (const auto& path : {(dir / "outside.txt").string(), std::string("link.txt"), std::string("../outside.txt")}) {
        input.request.body = api::calls::FileBody{path};
        auto refused = build_outgoing_request(input);
        ASSERT_FALSE(refused) << path;
        EXPECT_NE(refused.error().message().find("isn't inside the site's folder"), std::string::npos);
    }
    input.files_inside_site = false;
    input.request.body = api::calls::FileBody{"missing.bin"};
    EXPECT_TRUE(build_outgoing_request(input).error().message().starts_with("Couldn't read "));
}

} // namespace
} // namespace wyvel::calls
