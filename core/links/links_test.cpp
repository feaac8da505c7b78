// Invite links and codes as host and guest both read them, and the install links coding
// assistants open.
#include "core/links/assistants.hpp"
#include "core/links/invites.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wyvel::links {
namespace {

// All sixteen digits twice, the letters in lower case and then in upper case, so one code covers
// both branches of hex_value and shows that writing gives lower case.
const std::string code = "0123456789abcdef0123456789ABCDEF";

// Some texts break more than one rule, which pins the order of the checks. The address with
// ":443/x" has a port and a path, yet expects code_incomplete because the missing '#' is found
// first.
TEST(Invites, LinksReadInTheirFixedOrderOfRules) {
    struct Case {
        std::string text;
        std::optional<InviteError> error;
    };
    const std::vector<Case> cases = {
        {"https://abc-1.trycloudflare.com/#" + code, std::nullopt},
        {"  https://ABC.trycloudflare.com#" + code + "\n", std::nullopt},
        {"http://abc.trycloudflare.com/#" + code, InviteError::not_https},
        {"", InviteError::not_https},
        {"https://abc.trycloudflare.com/", InviteError::code_incomplete},
        {"https://abc.trycloudflare.com:443/x", InviteError::code_incomplete},
        {"https://abc.trycloudflare.com:443/#" + code, InviteError::extra_parts},
        {"https://abc.trycloudflare.com/path/#" + code, InviteError::extra_parts},
        {"https://user@abc.trycloudflare.com/#" + code, InviteError::extra_parts},
        {"https://a_b.trycloudflare.com/#" + code, InviteError::wrong_host},
        {"https://a.b.trycloudflare.com/#" + code, InviteError::wrong_host},
        {"https://trycloudflare.com/#" + code, InviteError::wrong_host},
        {"https://abc.example.com/#" + code, InviteError::wrong_host},
        {"https://" + std::string(64, 'a') + ".trycloudflare.com/#" + code, InviteError::wrong_host},
        {"https://abc.trycloudflare.com/#" + code.substr(1), InviteError::code_incomplete},
        {"https://abc.trycloudflare.com/#" + code + "0", InviteError::code_incomplete},
    };
    for (const auto& c : cases) {
        auto parsed = parse_invite_link(c.text, "trycloudflare.com");
        if (c.error) {
            // The assertion ends the test before error() is called on a result that holds a value,
            // which would be undefined.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), *c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            // The expected text is the normal form: a slash before '#' even where the input had
            // none, and the code in lower case.
            EXPECT_EQ(format_invite_link(*parsed),
                      "https://" + parsed->host + "/#0123456789abcdef0123456789abcdef");
        }
    }
    EXPECT_EQ(parse_invite_link("https://ABC.trycloudflare.com/#" + code, "trycloudflare.com")->host,
              "abc.trycloudflare.com");
}

TEST(Invites, CodesMatchInEitherCaseOnly) {
    auto made = parse_invite_code(code);
    ASSERT_TRUE(made);
    EXPECT_TRUE(invite_code_matches(*made, code));
    // The halves swap case but spell the same bytes, so comparing parsed codes succeeds where
    // comparing text would fail.
    EXPECT_TRUE(invite_code_matches(*made, "0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(invite_code_matches(*made, "0123456789abcdef0123456789abcdee"));
    // The space makes 33 characters, and the length check refuses it: codes aren't trimmed, only
    // whole links are.
    EXPECT_FALSE(invite_code_matches(*made, code + " "));
    EXPECT_EQ(host_invite_link("https://abc.trycloudflare.com", *made, "trycloudflare.com"),
              "https://abc.trycloudflare.com/#0123456789abcdef0123456789abcdef");
    // The host isn't under the given domain, so reading back fails and there is no link to show.
    EXPECT_EQ(host_invite_link("https://abc.example", *made, "trycloudflare.com"), std::nullopt);
}

TEST(AssistantLinks, CarryTheServerEntry) {
    // Backslashes and a space exercise both encodings: JSON doubles each backslash, then each of
    // the two becomes %5C.
    const std::string cli = "C:\\Program Files\\wyvel.exe";
    EXPECT_EQ(assistant_mcp_command(cli), R"({"name":"wyvel","command":"C:\\Program Files\\wyvel.exe","args":["mcp"]})");
    std::string link = vscode_install_link(cli);
    EXPECT_TRUE(link.starts_with("vscode:mcp/install?%7B%22name%22%3A%22wyvel%22"));
    EXPECT_NE(link.find("C%3A%5C%5CProgram%20Files%5C%5Cwyvel.exe"), std::string::npos);
    // With this path the JSON is 43 bytes, one more than a multiple of three, so base64 ends in
    // two = signs. A path that made the length divisible by three would have no padding, and the
    // ending checked below would not appear.
    std::string cursor = assistant_mcp_config("/usr/bin/wyvel");
    EXPECT_TRUE(cursor.starts_with("cursor://anysphere.cursor-deeplink/mcp/install?name=wyvel&config="));
    // {"command":"/usr/bin/wyvel","args":["mcp"]} in base64, its = signs encoded.
    EXPECT_TRUE(cursor.ends_with("%3D")) << cursor;
}

} // namespace
} // namespace wyvel::links
