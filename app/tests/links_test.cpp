// The links the app takes in (pair invites in its own scheme) and hands out (assistant installs).
#include "app/assistant_links.hpp"
#include "app/invite_links.hpp"
#include "core/links/invites.hpp"

#include <gtest/gtest.h>

using namespace wyvel;
using namespace wyvel::app;

namespace {

const std::string code = "0123456789abcdef0123456789abcdef";

std::string invite_host() { return "calm-river." + links::tunnel_domain(); }

} // namespace

TEST(InviteDeepLink, TakesTheFirstInviteMember) {
    const std::string canonical = "https://" + invite_host() + "/#" + code;
    const std::string encoded = "https%3A%2F%2F" + invite_host() + "%2F%23" + code;
    const std::string upper = "https%3A%2F%2F" + invite_host() + "%23" + std::string("0123456789ABCDEF0123456789ABCDEF");
    struct Case {
        std::string link;
        std::optional<std::string> want;
    } cases[] = {
        {"wyvel://pair/join?invite=" + encoded, canonical},
        {"wyvel://pair/join/?invite=" + encoded, canonical},
        {"wyvel://pair/join?x=1&invite=" + encoded, canonical},
        {"wyvel://pair/join?invite=" + encoded + "&invite=junk", canonical},
        {"wyvel://pair/join?invite=" + upper, canonical},
        {"wyvel://pair/join", std::nullopt},
        {"wyvel://pair/joined?invite=" + encoded, std::nullopt},
        {"WYVEL://pair/join?invite=" + encoded, std::nullopt},
        {"wyvel://pair/join?invite=" + encoded + "%zz", std::nullopt},
        {"wyvel://pair/join?invite=" + encoded + "%", std::nullopt},
        {"wyvel://pair/join?invite=", std::nullopt},
        {"wyvel://pair/join?invite=https%3A%2F%2Fevil.example%2F%23" + code, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_invite_deep_link(c.link), c.want) << c.link;
    EXPECT_EQ(scheme_links({"--x", "WYVEL://a", "wyvel://b"}), std::vector<std::string>{"wyvel://b"});
    // A second launch's one link, as the URL reader writes it; anything else opens none.
    EXPECT_EQ(opened_link({"WYVEL://pair/join?invite=" + encoded}), "wyvel://pair/join?invite=" + encoded);
    EXPECT_EQ(opened_link({"wyvel://b"}), "wyvel://b");
    EXPECT_EQ(opened_link({"wyvel://b", "wyvel://c"}), std::nullopt);
    EXPECT_EQ(opened_link({"--hidden"}), std::nullopt);
    EXPECT_EQ(opened_link({"https://shop.test/"}), std::nullopt);
    EXPECT_EQ(opened_link({}), std::nullopt);
}

TEST(AssistantLink, ChecksComeInOrder) {
    struct Case {
        const char* id;
        const char* cli;
        const char* want;  // the link's start, or the whole refusal
        bool ok;
    } cases[] = {
        {"nope", "", "There's no coding assistant called nope.", false},
        {"VSCode", "/usr/bin/wyvel", "There's no coding assistant called VSCode.", false},
        {"claude-code", "", "Quenlo didn't say where its wyvel command is. Restart Quenlo, then try again.", false},
        {"vscode", "wyvel", "Quenlo didn't say where its wyvel command is. Restart Quenlo, then try again.", false},
        {"claude-code", "/usr/bin/wyvel", "Claude Code is added with its own command, not a link.", false},
        {"vscode", "/usr/bin/wyvel",
         "vscode:mcp/install?%7B%22name%22%3A%22wyvel%22%2C%22command%22%3A%22%2Fusr%2Fbin%2Fwyvel%22%2C%22args%22%3A%5B%22mcp%22%5D%7D",
         true},
        {"cursor", "/usr/bin/wyvel", "cursor://anysphere.cursor-deeplink/mcp/install?name=wyvel&config=", true},
    };
    for (const auto& c : cases) {
        auto link = assistant_install_link(c.id, c.cli);
        ASSERT_EQ(link.has_value(), c.ok) << c.id << " " << c.cli;
        if (c.ok)
            EXPECT_TRUE(link->starts_with(c.want)) << *link;
        else
            EXPECT_EQ(link.error(), c.want);
    }
}
