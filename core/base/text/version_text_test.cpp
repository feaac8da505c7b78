#include "core/base/text/version_text.hpp"

#include <gtest/gtest.h>

namespace wyvel {
namespace {

TEST(VersionText, ParsesReleasesAndPreReleases) {
    struct Case {
        std::string_view text;
        std::vector<std::uint64_t> parts;
        VersionStage stage;
        std::uint64_t number;
    } cases[] = {
        {"8.4.12", {8, 4, 12}, VersionStage::release, 0},
        {"8.5.0RC2", {8, 5, 0}, VersionStage::rc, 2},
        {"8.5.0alpha1", {8, 5, 0}, VersionStage::alpha, 1},
        {"8.5.0beta3", {8, 5, 0}, VersionStage::beta, 3},
        {"8", {8}, VersionStage::release, 0},
        {"+8.4", {8, 4}, VersionStage::release, 0},
        {"8.18446744073709551615", {8, UINT64_MAX}, VersionStage::release, 0},
    };
    for (const auto& c : cases) {
        auto key = parse_version_parts(c.text);
        ASSERT_TRUE(key) << c.text;
        EXPECT_EQ(key->parts, c.parts) << c.text;
        EXPECT_EQ(key->stage, c.stage) << c.text;
        EXPECT_EQ(key->stage_number, c.number) << c.text;
    }
}

TEST(VersionText, RefusesWhatIsNotAVersion) {
    for (std::string_view text : {"8.4.", ".4", "8..4", "v8.4", " 8.4", "8.4 ", "8.5.0-RC1", "8.5.0rc1", "8.5.0RC",
                                  "8.5.0alpha", "8.5.0RC+1", "", "8.18446744073709551616", "8.4.1x", "8.+4"}) {
        EXPECT_FALSE(parse_version_parts(text)) << '"' << text << '"';
    }
}

TEST(VersionText, OrdersNumericallyWithPreReleasesFirst) {
    const std::vector<std::string_view> ascending = {"8.4",      "8.4.0",   "8.5.0alpha3", "8.5.0beta1",
                                                     "8.5.0RC1", "8.5.0RC2", "8.5.0",      "8.5.1",
                                                     "8.9",      "8.10"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_TRUE(compare_versions(ascending[i + 1], ascending[i])) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_FALSE(compare_versions(ascending[i], ascending[i + 1])) << ascending[i] << " > " << ascending[i + 1];
    }
    EXPECT_FALSE(compare_versions("8.4.12", "8.4.12"));
    EXPECT_FALSE(compare_versions("8.4.13", "garbage"));
    EXPECT_FALSE(compare_versions("garbage", "8.4.12"));
}

TEST(VersionText, NewestKeepsThePreviewLineApart) {
    using List = std::vector<std::string>;
    EXPECT_EQ(newest_version_text(List{"8.2", "8.6", "8.4"}, false), "8.4");
    EXPECT_EQ(newest_version_text(List{"8.2", "8.6", "8.4"}, true), "8.6");
    EXPECT_EQ(newest_version_text(List{"8.2", "8.4"}, true), std::nullopt);
    EXPECT_EQ(newest_version_text(List{}, false), std::nullopt);
    EXPECT_EQ(newest_version_text(List{"x", "y"}, false), "y");
    EXPECT_EQ(newest_version_text(List{"x", "8.0", "y"}, false), "8.0");
}

} // namespace
} // namespace wyvel
