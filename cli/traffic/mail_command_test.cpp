#include "cli/traffic/mail_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "core/base/time.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace wyvel::cli {
namespace {

// The stand-in daemon and its captured console.
using namespace testing;

// An RFC 3339 time `seconds_ago` before now.
std::string received(std::int64_t seconds_ago) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms() - seconds_ago * 1000));
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(at));
}

nlohmann::json summary(std::string id, std::string received_at, std::string subject, std::string inbox = "") {
    return {{"id", id},           {"from", "shop@example.test"}, {"to", "you@example.test"},
            {"subject", subject}, {"inbox", inbox},              {"receivedAt", received_at},
            {"read", false},      {"preview", ""},               {"attachments", 0}};
}

std::string list_of(std::vector<nlohmann::json> messages) {
    return nlohmann::json{{"total", messages.size()}, {"unread", 0}, {"messages", messages}}.dump();
}

std::string message(std::string id, std::string subject, std::string html, std::string text) {
    auto m = summary(id, "2026-01-01T00:00:00Z", subject);
    m.update({{"cc", ""}, {"html", html}, {"text", text}, {"headers", nlohmann::json::array({{"X-Tag", "a"}})},
              {"attachmentList", nlohmann::json::array({{{"partId", "2"}, {"name", "a.pdf"}, {"contentType", "application/pdf"}, {"size", 9}}})},
              {"size", 120}});
    return m.dump();
}

TEST(MailWait, RecentMailIsFoundAtOnceAndPrinted) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/mail?limit=100",
                  list_of({summary("m3", received(1), "Newest, other", "blog"), summary("m2", received(3), "Verify your email", "Shop!"),
                           summary("m1", received(4), "Verify again", "shop")}));
    daemon.answer("GET /v1/mail/m2", message("m2", "Verify your email", "", "Hello there"));
    daemon.answer("GET /v1/state", testing::state_answer({testing::site_in("shop", "/srv/shop")}));
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_mail_command, parsed({"mail", "wait", "--subject", "VERIFY", "--site", "shop.test", "--timeout", "0"}),
                          daemon, console),
              0);
    EXPECT_EQ(console.out, "From: shop@example.test\nTo: you@example.test\nSubject: Verify your email\n\nHello there\n");
    EXPECT_EQ(daemon.targets(),
              (std::vector<std::string>{"GET /v1/state", "GET /v1/mail?limit=100", "GET /v1/mail/m2"}));

    CapturedConsole json;
    ASSERT_EQ(run_handler(run_mail_command, parsed({"mail", "wait", "--subject", "verify", "--json"}), daemon, json), 0);
    auto printed = nlohmann::ordered_json::parse(json.out);
    std::vector<std::string> members;
    for (const auto& [key, value] : printed.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "from", "to", "subject", "inbox", "receivedAt", "read", "preview",
                                                 "attachments", "cc", "html", "text", "headers", "attachmentList", "size"}));
    EXPECT_EQ(printed["headers"], nlohmann::json::parse(R"([["X-Tag","a"]])"));
    EXPECT_EQ(printed["attachmentList"][0].dump(), R"({"partId":"2","name":"a.pdf","contentType":"application/pdf","size":9})");
}

TEST(MailWait, TheDeadlineIsCheckedAfterEachPollAndNamesTheSeconds) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/mail?limit=100", list_of({summary("m1", received(30), "Too old for the default since")}));
    struct Case {
        std::string timeout;
        std::string error;
        std::size_t at_least_polls;
    };
    const Case cases[] = {
        {"0", "No mail arrived in 0 seconds that matched.", 1},
        {"1", "No mail arrived in 1 second that matched.", 2},
    };
    for (const auto& c : cases) {
        const auto before = daemon.sent().size();
        CapturedConsole console;
        EXPECT_EQ(failure(run_handler(run_mail_command, parsed({"mail", "wait", "--timeout", c.timeout}), daemon, console)),
                  c.error);
        const auto polls = daemon.sent().size() - before;
        EXPECT_GE(polls, c.at_least_polls);
        if (c.timeout == "0") {
            EXPECT_EQ(polls, 1u);
        }
        EXPECT_EQ(console.out, "");
    }
    // A wider --since reaches it.
    daemon.answer("GET /v1/mail/m1", message("m1", "Old", "", "old"));
    CapturedConsole wider;
    EXPECT_EQ(run_handler(run_mail_command, parsed({"mail", "wait", "--since", "60", "--timeout", "0"}), daemon, wider), 0);
}

TEST(MailWait, FailuresEndTheWaitAtOnce) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({}));
    CapturedConsole console;
    EXPECT_EQ(failure(run_handler(run_mail_command, parsed({"mail", "wait", "--site", "nosuch"}), daemon, console)),
              "There's no site called nosuch. Run `wyvel sites` to list them.");
    EXPECT_EQ(daemon.targets(), std::vector<std::string>{"GET /v1/state"});
    daemon.answer("GET /v1/mail?limit=100", 503, R"({"error":"The mail catcher isn't running."})");
    EXPECT_EQ(failure(run_handler(run_mail_command, parsed({"mail", "wait"}), daemon, console)),
              "The mail catcher isn't running.");
}

TEST(MailLinksCommand, PrintsTheNewestMatchsLinksOrSaysWhyNot) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/mail?limit=100",
                  list_of({summary("m2", "2026-01-02T00:00:00Z", "Reset"), summary("m1", "2026-01-01T00:00:00Z", "Verify")}));
    daemon.answer("GET /v1/mail/m1",
                  message("m1", "Verify", R"(<a href="https://shop.test/verify?t=1&amp;u=2">Verify</a>)",
                          "Or open https://shop.test/verify?t=1&u=2 or https://shop.test/help."));
    daemon.answer("GET /v1/mail/m2", message("m2", "Reset", "<a href=\"/relative\">x</a>", "mailto:help@shop.test"));
    daemon.answer("GET /v1/mail/a%2Fb", 404, R"({"error":"There's no caught message a/b."})");
    struct Case {
        std::vector<std::string> words;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {{"--subject", "verify"}, "https://shop.test/verify?t=1&u=2\nhttps://shop.test/help\n", ""},
        {{"m1", "--match", "HELP"}, "https://shop.test/help\n", ""},
        {{"m1", "--first", "--json"}, "[\n  \"https://shop.test/verify?t=1&u=2\"\n]\n", ""},
        {{"m1", "--match", "nowhere"}, "", "That message has no links containing nowhere."},
        {{}, "", "That message has no links."},
        {{"--to", "nobody"}, "", "No caught mail matched."},
        {{"a/b"}, "", "There's no caught message a/b."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"mail", "links"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CapturedConsole console;
        auto result = run_handler(run_mail_command, parsed(words), daemon, console);
        EXPECT_EQ(console.out, c.out) << words.back();
        if (c.error.empty()) {
            EXPECT_EQ(result, 0) << words.back();
        } else {
            EXPECT_EQ(failure(result), c.error) << words.back();
        }
    }
    // An id goes straight to the message; no list is read.
    const auto targets = daemon.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "GET /v1/mail?limit=100"), 3);
}

} // namespace
} // namespace wyvel::cli
