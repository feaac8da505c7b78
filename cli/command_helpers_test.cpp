/*
 * Pins down the results and exact error messages of the header, path, matching and usage helpers.
 * The path tests build real folders under `dir`, because path_in_site may consult the file system;
 * the others work on text and JSON in memory.
 */
#include "cli/command_helpers.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

namespace fs = std::filesystem;

TEST(CommandHelpers, HeaderArgumentsSplitAtTheFirstColon) {
    auto plain = parse_header_arg("Accept: text/html");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->dump(), R"({"name":"Accept","value":"text/html"})");
    // The space before the colon is trimmed from the name, and the colons inside the address
    // survive.
    auto url = parse_header_arg(" Origin :http://localhost:3000 ");
    ASSERT_TRUE(url);
    EXPECT_EQ((*url)["name"], "Origin");
    EXPECT_EQ((*url)["value"], "http://localhost:3000");
    // Trimmed of Unicode white space too, as pasted from a browser's developer tools.
    auto pasted = parse_header_arg("\u2003X-Id:\u00A0a b\u3000");
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->dump(), R"({"name":"X-Id","value":"a b"})");
    auto empty = parse_header_arg(":");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["name"], "");
    auto none = parse_header_arg("Accept text/html");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Accept text/html isn't a header. Write it as Name: value");
}

class PathInSite : public wyvel::testing::TempFolderTest {};

TEST_F(PathInSite, GivesThePathBelowTheSiteFolderOrSaysWhyNot) {
    const fs::path site = dir / "shop";
    fs::create_directories(site / "app/Models");
    EXPECT_EQ(path_in_site(site, site, "app/Models/User.php").value(), "app/Models/User.php");
    // Joined, this is shop/app/../app/./Models/User.php, which normalizes to
    // shop/app/Models/User.php. The file needn't exist.
    EXPECT_EQ(path_in_site(site / "app", site, "../app/./Models/User.php").value(), "app/Models/User.php");
    // An absolute argument makes the current folder irrelevant, even one above the site.
    EXPECT_EQ(path_in_site(dir, site, (site / "routes/web.php").string()).value(), "routes/web.php");

    auto itself = path_in_site(site, site, ".");
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().message(), ". is the site's folder itself. Pass --all for every change in it.");
    auto outside = path_in_site(site, site, "../blog/x.php");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "../blog/x.php isn't in the site's folder, " + site.string() + ".");
    // A sibling whose name only starts like the site's is outside it.
    EXPECT_FALSE(path_in_site(dir, site, "shop2/x.php"));
}

TEST_F(PathInSite, AFolderReachedThroughALinkStillCounts) {
    const fs::path site = dir / "real";
    fs::create_directories(site / "src");
    fs::create_directory_symlink(site, dir / "alias");
    // As written, alias/src/main.c shares no "real" component with the site, so the first
    // comparison gives nothing. Resolving the current folder turns it into real/src, and the
    // second comparison leaves src/main.c, though no such file was created.
    EXPECT_EQ(path_in_site(dir / "alias/src", site, "main.c").value(), "src/main.c");
}

TEST(CommandHelpers, IdsMatchExactlyAndNamesInAnyCase) {
    const auto item = nlohmann::json::parse(R"({"id":"req-1","name":"Orders"})");
    EXPECT_TRUE(matches_id_or_name("req-1", item));
    EXPECT_TRUE(matches_id_or_name("orders", item));
    EXPECT_TRUE(matches_id_or_name("ORDERS", item));
    // Ids are case-sensitive, and the name "Orders" doesn't match this text either.
    EXPECT_FALSE(matches_id_or_name("REQ-1", item));
    // A name has to match in full; a prefix isn't enough.
    EXPECT_FALSE(matches_id_or_name("order", item));
    // Values of the wrong JSON type must give false rather than throw.
    EXPECT_FALSE(matches_id_or_name("x", nlohmann::json::parse(R"({"id":1,"name":null})")));
}

TEST(CommandHelpers, UsageLinesAreTrimmedAndTheBareSubcommandLineCanBeLeftOut) {
    // Covers a CRLF ending, an empty line in the middle and a final newline, which adds the last
    // empty entry. Dropping the subcommand line keeps both empty ones.
    const std::string usage = "  wyvel task [OPTIONS]\r\n\nwyvel task <COMMAND>\n";
    EXPECT_EQ(usage_lines(usage, false),
              (std::vector<std::string>{"wyvel task [OPTIONS]", "", "wyvel task <COMMAND>", ""}));
    EXPECT_EQ(usage_lines(usage, true), (std::vector<std::string>{"wyvel task [OPTIONS]", "", ""}));
    // Too short to be a command's own line.
    EXPECT_EQ(usage_lines(" <COMMAND>", true), (std::vector<std::string>{"<COMMAND>"}));
}

} // namespace
} // namespace wyvel::cli
