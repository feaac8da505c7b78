#include "app/previews.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace wyvel::app;

TEST(Previews, KeepsTheNewestSixteen) {
    Previews previews;
    std::vector<std::string> keys;
    for (int i = 0; i < 17; ++i) keys.push_back(previews.put(PreviewKind::response, "<p>x</p>"));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 17u);
    for (const auto& key : keys) EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{16}"))) << key;
    const auto gone = previews.serve("/" + keys[0]);
    EXPECT_EQ(gone.status, 404);
    EXPECT_TRUE(gone.headers.empty());
    EXPECT_TRUE(gone.body.empty());
    for (int i = 1; i < 17; ++i) EXPECT_EQ(previews.serve("/" + keys[i]).status, 200) << i;
    // Read again and again while kept.
    EXPECT_EQ(previews.serve("///" + keys[1]).body, "<p>x</p>");
    EXPECT_EQ(previews.serve("///").status, 404);
    EXPECT_EQ(previews.serve("").status, 404);
}

TEST(Previews, AMailOpensLinksOutsideAndAnAnswerGrantsNothing) {
    Previews previews;
    const auto mail = previews.serve(previews.put(PreviewKind::mail, "<base href=x><a href=y>y</a>"));
    EXPECT_EQ(mail.body, "<base target=\"_blank\"><base href=x><a href=y>y</a>");
    const auto answer = previews.serve(previews.put(PreviewKind::response, "<p>x</p>"));
    EXPECT_EQ(answer.body, "<p>x</p>");
    const std::string prefix = "default-src 'none'; img-src * data: blob:; media-src * data: blob:; "
                               "style-src * 'unsafe-inline'; font-src * data:; ";
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(answer.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                       {"Content-Security-Policy", prefix + "sandbox"},
                                       {"X-Content-Type-Options", "nosniff"},
                                       {"Referrer-Policy", "no-referrer"}}));
    EXPECT_EQ(mail.headers[1].second, prefix + "sandbox allow-popups allow-popups-to-escape-sandbox");
}
