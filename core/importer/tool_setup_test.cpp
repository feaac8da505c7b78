// Finding the other tools and reading their settings from fixture folders laid out as the tools
// leave them, with the folder classification that keeps their own folders out.
#include "core/base/testing/temp_folder.hpp"
#include "core/importer/tool_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// "10.1" fails on its two-digit major, "8.123" on its three-digit minor and "8" for want of a
// minor. The cases with no-break and ideographic spaces check that trimming goes beyond ASCII.
TEST(PhpVersionText, ReadsTheFormsToolsWrite) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"8.4", "8.4"},   {"8.04", "8.4"}, {"php84", "8.4"},   {"PHP@8.3", "8.3"},  {" 7.4.33 ", "7.4"},
        {"8", std::nullopt}, {"10.1", std::nullopt}, {"8.1.2.3", std::nullopt}, {"8.x", std::nullopt},
        {"8.123", std::nullopt}, {"", std::nullopt}, {"\u00a0php@8.2\u3000", "8.2"}, {"\u2003", std::nullopt},
    };
    // The text is added to the message because all cases share this line; without it a failure
    // wouldn't name its input directly.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_php_version_text(text), want) << text;
}

// Places the home and settings folders inside the test's temporary folder, so the real home isn't
// read. The members only name paths; a test creates the files it needs. Flock's folder lies beside
// Herd's, since app_data is .config here.
class ToolSetups : public testing::TempFolderTest {
protected:
    ImportRoots roots{dir / "home", dir / "home" / ".config"};
    fs::path herd = dir / "home" / ".config" / "herd";
    // Built from herd, so it has to be declared after it: members are initialized in the order
    // they are declared.
    fs::path valet = herd / "config" / "valet";

    // Gives the reasons filed under one path, in the order they were recorded. Paths are compared
    // as text, so they must be spelled as the reader stored them. Comparing the whole list also
    // shows that no other note was made for that path.
    std::vector<std::string> reasons(const ToolSetup& setup, const fs::path& path) {
        std::vector<std::string> out;
        for (const auto& u : setup.unread) {
            if (u.path == path.string()) out.push_back(u.reason);
        }
        return out;
    }
};

TEST_F(ToolSetups, ToolsAreFoundByTheirSettingsFile) {
    EXPECT_FALSE(detect_tool(Source::herd, roots));
    write_file(valet / "config.json", "{}");
    // create_directories makes a folder with the settings file's name, so lstat succeeds and only
    // the test for a regular file can turn Flock down.
    fs::create_directories(roots.app_data / "Flock" / "config.json");
    write_file(roots.home / ".config" / "valet" / "config.json", "{}");
    auto found = detect_tool(Source::herd, roots);
    ASSERT_TRUE(found);
    // The root is Herd's whole folder, although the file that proves it is there lies deeper, in
    // config/valet.
    EXPECT_EQ(found->root, herd.string());
    EXPECT_TRUE(detect_tool(Source::valet, roots));
    EXPECT_FALSE(detect_tool(Source::flock, roots)) << "a folder named config.json is not a settings file";
    EXPECT_FALSE(detect_tool(Source::projects, roots));

    // A link to a settings file elsewhere is not the tool's own.
    const auto valet_file = roots.home / ".config" / "valet" / "config.json";
    fs::remove(valet_file);
    // The link leads to a real settings file, so following it would find Valet; the link itself
    // has to be the reason it isn't found.
    fs::create_symlink(valet / "config.json", valet_file);
    EXPECT_FALSE(detect_tool(Source::valet, roots)) << "a link is not followed";
}

// Puts good and unusable entries side by side in one layout, to show that a bad one gets its note
// without costing the others.
TEST_F(ToolSetups, ValetLayoutGivesParkedFoldersLinksAndSiteSettings) {
    const auto code = roots.home / "Code";
    fs::create_directories(code / "shop");
    fs::create_directories(roots.home / "Projects" / "blog");
    fs::create_directories(roots.home / "Projects" / "api");
    // The two spellings of the Code folder must park once. The bare "Code" isn't a full path, 7
    // isn't text, and the Sites folder has to be passed over without a note. The tld becomes
    // "local", which the Nginx names below depend on.
    write_file(valet / "config.json", R"({"tld": " .Local ", "paths": [")" + code.string() + R"(", ")" + code.string() +
                                          R"(/", "Code", 7, ")" + (valet / "Sites").string() + R"("]})");
    fs::create_directories(valet / "Sites" / "plain");
    fs::create_directory_symlink(roots.home / "Projects" / "blog", valet / "Sites" / "blog");
    // Counted from Sites, the five steps up pass valet, config, herd and .config and end in home,
    // so the target is Projects/api there.
    fs::create_directory_symlink("../../../../../Projects/api", valet / "Sites" / "api");
    fs::create_directory_symlink(roots.home / "Gone", valet / "Sites" / "gone");
    // This folder exists, so the link to it can be refused only for where it lies. The link to
    // home is refused for the opposite reason, as home holds Herd's folder.
    fs::create_directories(herd / "Inner");
    fs::create_directory_symlink(herd / "Inner", valet / "Sites" / "inner");
    fs::create_directory_symlink(roots.home, valet / "Sites" / "home");
    write_file(valet / "Nginx" / "blog.local",
               "# ISOLATED_PHP_VERSION=php@8.1\nserver {\n    listen 127.0.0.1:443 ssl http2;\n}\n");
    write_file(valet / "Nginx" / "api.local", "server {}\n");
    // The Nginx file for api says nothing of HTTPS, so this certificate alone has to make the site
    // secure.
    write_file(valet / "Certificates" / "api.local.crt", "");
    // Neither this file nor the next may count: one doesn't end in ".local", the other has no name
    // before it. Either would raise the number of site settings above two.
    write_file(valet / "Nginx" / "blog.local.conf", "# ISOLATED_PHP_VERSION=8.3\n");
    write_file(valet / "Nginx" / "local", "# ISOLATED_PHP_VERSION=8.3\n");

    const auto setup = read_tool_setup(Source::herd, roots);
    EXPECT_EQ(setup.root, herd);
    EXPECT_EQ(setup.tld, "local");
    EXPECT_EQ(setup.parked, std::vector<fs::path>{code});
    ASSERT_EQ(setup.sites.size(), 2u);
    // api is expected first although its link was made after blog's, so the order isn't that of
    // creation.
    EXPECT_EQ(setup.sites[0], (LinkedSite{"api", roots.home / "Projects" / "api"}));
    EXPECT_EQ(setup.sites[1], (LinkedSite{"blog", roots.home / "Projects" / "blog"}));
    EXPECT_EQ(setup.site_settings.size(), 2u);
    EXPECT_EQ(setup.site_settings.at("blog"), (ToolSiteSettings{"8.1", true}));
    EXPECT_EQ(setup.site_settings.at("api"), (ToolSiteSettings{std::nullopt, true}));

    const auto config = valet / "config.json";
    // Only the 7 is noted under the config file; the bare "Code" is filed under its own text, as
    // it has no full path.
    EXPECT_EQ(reasons(setup, config), std::vector<std::string>{"some of its paths aren't text Quenlo can read"});
    EXPECT_EQ(reasons(setup, "Code"),
              std::vector<std::string>{"it isn't a full path, so Quenlo can't tell which folder it means"});
    EXPECT_EQ(reasons(setup, valet / "Sites" / "plain"),
              std::vector<std::string>{"isn't a link; Quenlo doesn't serve folders from inside another tool's settings"});
    EXPECT_EQ(reasons(setup, valet / "Sites" / "gone"), std::vector<std::string>{"points to a folder that isn't there"});
    EXPECT_EQ(reasons(setup, valet / "Sites" / "inner"),
              std::vector<std::string>{"it's in another tool's settings folder, and Quenlo doesn't serve folders from there"});
    EXPECT_EQ(reasons(setup, valet / "Sites" / "home"),
              std::vector<std::string>{
                  "it holds another tool's settings, so import leaves it out; link it yourself if you mean to"});
}

// The JSON breaks off after a comma, so neither tld nor paths can be read. The link must still
// give a site, and "blog.test" must still match through the default suffix.
TEST_F(ToolSetups, BrokenConfigStillLetsLinksBeRead) {
    write_file(valet / "config.json", "{\"tld\": 5,");
    fs::create_directories(roots.home / "blog");
    fs::create_directories(valet / "Sites");
    fs::create_directory_symlink(roots.home / "blog", valet / "Sites" / "blog");
    write_file(valet / "Nginx" / "blog.test", "listen 443 ssl;\n");
    const auto setup = read_tool_setup(Source::herd, roots);
    ASSERT_EQ(reasons(setup, valet / "config.json").size(), 1u);
    // Only the start is compared, because the rest is the parser's own message.
    EXPECT_TRUE(reasons(setup, valet / "config.json")[0].starts_with("it isn't JSON Quenlo can read ("));
    EXPECT_EQ(setup.sites.size(), 1u);
    EXPECT_TRUE(setup.site_settings.contains("blog")) << "the domain is test when none was read";
}

// Settings typed by hand may carry no-break or ideographic spaces; they are white space too.
TEST_F(ToolSetups, ValetSettingsLoseUnicodeSpacesAroundThem) {
    write_file(valet / "config.json", R"({"tld": "\u3000.Dev\u00a0", "paths": []})");
    EXPECT_EQ(read_tool_setup(Source::herd, roots).tld, "dev");
    // Here only the dot is left after trimming, and dropping it leaves nothing, so the tld counts
    // as not set.
    write_file(valet / "config.json", R"({"tld": "\u00a0.\u2003", "paths": []})");
    EXPECT_EQ(read_tool_setup(Source::herd, roots).tld, std::nullopt);
}

// Behind the link lies a complete layout with a parked folder. An empty parked list and a single
// note show that reading stopped at the link.
TEST_F(ToolSetups, ASettingsFolderThatIsALinkIsNotRead) {
    fs::create_directories(dir / "real" / "config" / "valet");
    write_file(dir / "real" / "config" / "valet" / "config.json", R"({"paths": ["/tmp"]})");
    // Only the parent is created, since the link itself has to take the name of Herd's folder.
    fs::create_directories(herd.parent_path());
    fs::create_directory_symlink(dir / "real", herd);
    const auto setup = read_tool_setup(Source::herd, roots);
    EXPECT_EQ(setup.root, herd);
    EXPECT_TRUE(setup.parked.empty());
    ASSERT_EQ(setup.unread.size(), 1u);
    EXPECT_EQ(setup.unread[0].reason, "it's a link, and Quenlo doesn't follow links into other tools' files");
}

TEST_F(ToolSetups, FlockConfigGivesSitesSettingsAndWhatIsLeftOut) {
    const auto flock = roots.app_data / "Flock";
    fs::create_directories(roots.home / "blog");
    fs::create_directories(roots.home / "shop");
    fs::create_directories(roots.home / "Sites");
    // Longer than the 63 characters of a host label, so its key falls back to the whole name. The
    // site itself must still be kept under its full name.
    const auto long_name = std::string(70, 'a');
    const auto h = roots.home.string();
    write_file(flock / "config.json", R"({
        "parked": [")" + h + R"(/Sites", 3],
        "sites": [
            {"name": " www.Blog ", "path": ")" + h + R"(/blog/", "secured": true, "node": 20,
             "domains": ["a.test", "b.test"], "server": {"x": 1}, "worker": false},
            {"name": "blog", "path": ")" + h + R"(/shop", "php": "8.3"},
            {"name": "shop", "path": ")" + h + R"(/shop", "php": "8.3", "secured": false},
            {"name": "gone", "path": ")" + h + R"(/gone", "secured": true, "node": 18},
            {"name": ")" + long_name + R"(", "path": ")" + h + R"(/shop"},
            {"name": "relative", "path": "shop"},
            {"name": ""}
        ],
        "default_php": "8.2"
    })");
    const auto setup = read_tool_setup(Source::flock, roots);
    EXPECT_EQ(setup.parked, std::vector<fs::path>{roots.home / "Sites"});
    ASSERT_EQ(setup.sites.size(), 3u);
    EXPECT_EQ(setup.sites[0], (LinkedSite{"www.Blog", roots.home / "blog"}));
    EXPECT_EQ(setup.sites[1].name, "shop");
    EXPECT_EQ(setup.sites[2].name, long_name);
    // The long-named site has neither PHP nor HTTPS and so no entry. "gone" is marked secured, but
    // its folder isn't there, so its settings aren't taken.
    EXPECT_EQ(setup.site_settings.size(), 2u);
    EXPECT_EQ(setup.site_settings.at("www.blog"), (ToolSiteSettings{std::nullopt, true}));
    EXPECT_EQ(setup.site_settings.at("shop"), (ToolSiteSettings{"8.3", false}));
    // The order is server, domains, node, not that of the file, where node comes first. A false
    // worker adds nothing, nor does the node version of "gone".
    EXPECT_EQ(setup.left_out, (std::vector<std::string>{"www.Blog's server", "www.Blog's extra domains (a.test, b.test)",
                                                        "www.Blog's Node version (20)",
                                                        "the default PHP version (8.2)"}));
    const auto config = flock / "config.json";
    EXPECT_EQ(reasons(setup, config),
              (std::vector<std::string>{"some of its parked folders aren't text Quenlo can read",
                                        "some of its sites aren't entries Quenlo can read (each needs a name and a path)"}));
    EXPECT_EQ(reasons(setup, roots.home / "gone"), std::vector<std::string>{"it's the folder of gone, and it isn't there"});
    EXPECT_EQ(reasons(setup, "shop"),
              std::vector<std::string>{"it isn't a full path, so Quenlo can't tell which folder it means"});
}

// Asks classify_folder directly, without a reader. The folder "sneaky" looks like a plain one in
// home, so it can count as inside Herd only if its link is followed.
TEST_F(ToolSetups, FoldersInsideOrHoldingAToolFolderAreKeptOut) {
    fs::create_directories(herd / "config" / "valet" / "Sites" / "blog");
    fs::create_directories(roots.home / "Code");
    fs::create_directory_symlink(herd / "config" / "valet" / "Sites" / "blog", roots.home / "sneaky");
    const auto context = build_tools_context(roots, herd);
    EXPECT_EQ(classify_folder(context, roots.home).verdict, Verdict::holds_tool_folder);
    EXPECT_EQ(classify_folder(context, roots.home / "Code").verdict, Verdict::clear);
    EXPECT_EQ(classify_folder(context, roots.home / "sneaky").verdict, Verdict::inside_tool_folder);
    // This path lies outside the test's roots. What ties it to a tool is a part named like Flock's
    // folder, in other letter case.
    EXPECT_EQ(classify_folder(context, "/backup/Roaming/FLOCK/sites").verdict, Verdict::inside_tool_folder);
    // A folder that isn't there is still clear. That it exists is for the readers to check, as
    // they do for linked sites.
    EXPECT_EQ(classify_folder(context, roots.home / "missing").verdict, Verdict::clear);
    // Both sides come to "/b" once the dots are worked out.
    EXPECT_TRUE(same_path("/a/../b", "/b/."));
    EXPECT_FALSE(same_path("/a/B", "/a/b")) << "letter case counts on this system";
}

} // namespace
} // namespace wyvel::importer
