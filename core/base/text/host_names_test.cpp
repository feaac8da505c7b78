#include "core/base/text/host_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel {
namespace {

TEST(HostNames, LabelFromName) {
    const std::pair<const char*, const char*> cases[] = {
        {"My_Shop 2", "my-shop-2"},
        {"--Café--", "caf"},
        {"...", ""},
        {"shop", "shop"},
        {"a  --  b", "a-b"},
        {"\xe2\x84\xaa" "elvin", "kelvin"},  // KELVIN SIGN lower-cases to k
        {"\xc4\xb0stanbul", "i-stanbul"},     // İ lower-cases to i and a combining dot
        {"bad\xff" "byte", "bad-byte"},
        {"ÅNGSTRÖM", "ngstr-m"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(host_label_from_name(in), out) << in;
}

TEST(HostNames, TypedSiteNames) {
    const std::pair<std::string, std::string> accepted[] = {
        {"Shop.TEST.", "shop"},
        {"www.shop", "shop"},
        {"  shop  ", "shop"},
        {"\u3000shop.test\u00a0", "shop"},
        {"shop.\u2003", "shop"},
        {"shop.test", "shop"},
        {"blog.dev", "blog-dev"},
        {std::string(63, 'a'), std::string(63, 'a')},
    };
    for (const auto& [in, out] : accepted) {
        auto label = check_site_name(in, "test");
        ASSERT_TRUE(label) << in << ": " << label.error().message();
        EXPECT_EQ(*label, out) << in;
    }
    EXPECT_EQ(check_site_name("  ...  ", "test").error().message(), "Type a name, like shop for shop.test.");
    EXPECT_EQ(check_site_name("\u00a0.\u3000", "test").error().message(), "Type a name, like shop for shop.test.");
    EXPECT_EQ(check_site_name(std::string(64, 'a'), "test").error().message(),
              fmt::format("{} can't be an address. Use letters, numbers and dashes.", std::string(64, 'a')));
    // The sentence shows the text after trimming and losing its trailing dots.
    EXPECT_EQ(check_site_name(" ***. ", "test").error().message(),
              "*** can't be an address. Use letters, numbers and dashes.");
    // Trailing dots go first, so "www." is the name www.
    EXPECT_EQ(check_site_name("www.", "test").value(), "www");
}

TEST(HostNames, DocumentRoots) {
    const std::pair<const char*, const char*> accepted[] = {
        {"public\\", "public"}, {"./web/./", "web"}, {".", "."}, {"", ""}, {"   ", ""}, {"a//b", "a/b"},
        // White space beyond ASCII is trimmed too, as a typed name's is.
        {"\u00a0web\u3000", "web"}, {"\u2028\u0085", ""},
    };
    for (const auto& [in, out] : accepted) {
        auto root = docroot_inside_site(in);
        ASSERT_TRUE(root) << in;
        EXPECT_EQ(*root, out) << in;
    }
    using namespace std::string_view_literals;
    for (std::string_view refused : {"/var/www"sv, "../x"sv, "C:/x"sv, "web/../../x"sv, "\\\\server\\share"sv, "pub\0lic"sv}) {
        auto root = docroot_inside_site(refused);
        ASSERT_FALSE(root) << refused;
        EXPECT_EQ(root.error().message(), "Use a folder inside the project, like public.");
    }
}

TEST(HostNames, ParkedEntries) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"www.shop", "shop"},
        {"www.", std::nullopt},
        {".git", std::nullopt},
        {"_", std::nullopt},
        {std::string(63, 'b'), std::string(63, 'b')},
        {std::string(64, 'b'), std::nullopt},
        {"My Blog", "my-blog"},
    };
    for (const auto& [name, label] : cases) {
        auto candidate = parked_entry_site(std::filesystem::path("/p") / name);
        ASSERT_EQ(candidate.has_value(), label.has_value()) << name;
        if (candidate) {
            EXPECT_EQ(candidate->first, *label);
            EXPECT_EQ(candidate->second, std::filesystem::path("/p") / name);
        }
    }
}

TEST(HostNames, PathsCompareByComponentAndCase) {
    EXPECT_TRUE(path_eq_b("/x/app", "/x/app"));
    EXPECT_TRUE(path_eq_b("/x/app/", "/x/app"));
    EXPECT_TRUE(path_eq_b("/x//app", "/x/app"));
    // On a case-sensitive file system these are two folders.
    EXPECT_FALSE(path_eq_b("/x/App", "/x/app"));
    EXPECT_FALSE(path_eq_b("/x/app", "/x/app2"));
}

} // namespace
} // namespace wyvel
