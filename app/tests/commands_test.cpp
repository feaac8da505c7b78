#include "app/commands.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(Commands, OnlyTheAppsOwnPagesAndWindowsAndLinks) {
    for (auto [uri, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"quenlo://app/index.html", true}, {"quenlo://app", true}, {"quenlo://app.evil/x", false},
             {"quenlo://appx/", false}, {"https://app/", false}, {"dkpreview://x/", false}})
        EXPECT_EQ(is_app_page(uri), ok) << uri;
    for (auto [label, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"main", true}, {"panel-a", true}, {"panel-", true}, {"tray", true}, {"pair-snap", true},
             {"mainx", false}, {"preview", false}, {"", false}})
        EXPECT_EQ(window_allowed(label), ok) << label;
    EXPECT_TRUE(label_matches("a*b*c", "axxbyyc"));
    EXPECT_FALSE(label_matches("a*b", "ab-c"));
    for (auto [url, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"https://x.test/", true}, {"http://x", true}, {"mailto:a@b", true}, {"tel:1", true},
             {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"quenlo://app/", false}})
        EXPECT_EQ(external_url_allowed(url), ok) << url;
}

TEST(Commands, ArgumentsAreReadByNameAndKind) {
    auto args = nlohmann::json::parse(R"({"path":"/p","route":null,"flag":true,"n":2.5,"extra":1})");
    EXPECT_EQ(text_arg(args, "open_folder", "path").value(), "/p");
    EXPECT_EQ(text_arg(args, "open_folder", "target").error(),
              "invalid args `target` for command `open_folder`: expected a string");
    EXPECT_FALSE(text_arg(args, "c", "flag"));
    EXPECT_EQ(optional_text_arg(args, "open_main", "route").value(), std::nullopt);
    EXPECT_EQ(optional_text_arg(args, "open_main", "missing").value(), std::nullopt);
    EXPECT_FALSE(optional_text_arg(args, "c", "n"));
    EXPECT_TRUE(bool_arg(args, "c", "flag").value());
    EXPECT_EQ(number_arg(args, "c", "n").value(), 2.5);
    EXPECT_FALSE(number_arg(nlohmann::json::array(), "c", "n"));
}
