// Plans made from a fixture tool setup against Quenlo's own sites and settings.
#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/importer/import_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class ImportPlans : public testing::TempFolderTest {
protected:
    ToolSetup setup;
    config::Config config;
    std::vector<QuenloSite> quenlo;

    void SetUp() override {
        setup.source = Source::herd;
        setup.root = dir / "herd";
    }

    const ImportItem* item(const ImportPlan& plan, std::string_view id) {
        for (const auto& i : plan.items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    }

    static bool has(const std::vector<std::string>& list, std::string_view text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

TEST_F(ImportPlans, FoldersLinksSettingsPhpAndProjectFilesInOrder) {
    fs::create_directories(dir / "Code" / "shop");
    fs::create_directories(dir / "Empty");
    fs::create_directories(dir / "Parked" / "old");
    fs::create_directories(dir / "blog");
    fs::create_directories(dir / "other");
    write_file(dir / "blog" / "herd.yml", "php: 8.4\n");
    write_file(dir / "Code" / "shop" / ".flockrc", "php=8.1\n");
    write_file(dir / "mine" / "wyvel.toml", "");
    write_file(dir / "mine" / "herd.yml", "php: 8.2\n");
    config.parked = {(dir / "Parked").string()};
    quenlo = {{"old", dir / "Parked" / "old"}, {"mine", dir / "mine"}};
    config.sites["mine"].aliases = {"docs"};
    config.sites["mine"].secure = true;

    setup.parked = {dir / "Code", dir / "Empty", dir / "Parked", dir / "Gone"};
    const auto long_name = std::string(70, 'x');
    // Names without a dot are handled first, so www.Blog and api.blog meet what those added.
    setup.sites = {{"www.Blog", dir / "blog"}, {"www.blog", dir / "other"}, {"api.blog", dir / "blog"},
                   {long_name, dir / "blog"},  {"mine", dir / "other"},     {"docs", dir / "mine"},
                   {"shop", dir / "Code" / "shop"}};
    setup.site_settings = {{"www.blog", {"8.3", true}},
                           {"mine", {"8.2", true}},
                           {"shop", {"8.3", false}},
                           {"docs", {"7.4", true}}};
    const auto plan = plan_import(setup, config, {"8.3"}, quenlo);

    std::vector<std::string> ids;
    for (const auto& i : plan.items) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"folder:" + (dir / "Code").string(), "folder:" + (dir / "Empty").string(),
                                             "link:mine", "link:blog", "site:blog", "site:shop",
                                             "project:" + (dir / "Code" / "shop").string(),
                                             "project:" + (dir / "blog").string()}));
    ASSERT_EQ(plan.actions.size(), plan.items.size());

    EXPECT_EQ(item(plan, "folder:" + (dir / "Code").string())->detail, "1 project");
    EXPECT_EQ(item(plan, "folder:" + (dir / "Empty").string())->detail, "0 projects");
    EXPECT_TRUE(has(plan.already, (dir / "Parked").string() + " is already parked"));
    EXPECT_TRUE(std::find(plan.unread.begin(), plan.unread.end(),
                          Unread{(dir / "Gone").string(), "This folder isn't there any more"}) != plan.unread.end());

    // www.Blog wins the label blog; the later www.blog leaves no trace.
    const auto* blog = item(plan, "link:blog");
    EXPECT_EQ(blog->title, "www.Blog");
    EXPECT_EQ(blog->detail, "Answers at blog.test");
    EXPECT_TRUE(blog->checked);
    EXPECT_TRUE(blog->notes.empty());
    EXPECT_TRUE(has(plan.already, "api.blog.test already answers through blog.test"));
    EXPECT_TRUE(has(plan.notes, std::string(40, 'x') + "\u2026 can't be an address in Quenlo, so it's left out."));
    const auto* mine = item(plan, "link:mine");
    EXPECT_FALSE(mine->checked);
    EXPECT_EQ(mine->notes, std::vector<std::string>{"mine.test is already another site. Rename one after importing."});
    EXPECT_TRUE(has(plan.already, "docs.test already answers as an alias of mine.test"));
    EXPECT_TRUE(has(plan.already, "shop.test comes with " + (dir / "Code").string()));

    // PHP 8.3 is installed, so no php item. The conflicting link's own settings are dropped; the
    // alias docs brings its settings to mine, where 7.4 is noted and HTTPS is on already.
    EXPECT_EQ(item(plan, "site:blog")->detail, "HTTPS and PHP 8.3");
    EXPECT_EQ(item(plan, "site:shop")->detail, "PHP 8.3");
    EXPECT_TRUE(has(plan.notes, "mine used PHP 7.4. Quenlo runs PHP 8.0 to 8.5, so it uses Quenlo's default."));
    EXPECT_TRUE(has(plan.already, "mine.test already has HTTPS and PHP 7.4"));
    EXPECT_FALSE(item(plan, "site:mine"));

    const auto* project = item(plan, "project:" + (dir / "blog").string());
    EXPECT_EQ(project->title, "wyvel.toml from herd.yml in " + (dir / "blog").string());
    EXPECT_EQ(project->detail, "PHP 8.4");
    EXPECT_FALSE(project->checked);
    EXPECT_EQ(item(plan, "project:" + (dir / "Code" / "shop").string())->title,
              "wyvel.toml from .flockrc in " + (dir / "Code" / "shop").string());
    EXPECT_TRUE(has(plan.already, (dir / "mine").string() + " already has a wyvel.toml"));
}

// A link that clashes with a site of Quenlo's is offered unchosen; what the other tool set for it,
// under the name as it wrote it, must not be offered for Quenlo's site of that name.
TEST_F(ImportPlans, AClashingLinksSettingsStayWithIt) {
    fs::create_directories(dir / "blog");
    fs::create_directories(dir / "other");
    quenlo = {{"blog", dir / "blog"}};
    setup.sites = {{"www.Blog", dir / "other"}};
    setup.site_settings = {{"www.blog", {"8.3", true}}};
    const auto plan = plan_import(setup, config, {}, quenlo);

    std::vector<std::string> ids;
    for (const auto& i : plan.items) ids.push_back(i.id);
    EXPECT_EQ(ids, std::vector<std::string>{"link:blog"});
    EXPECT_EQ(item(plan, "link:blog")->notes,
              std::vector<std::string>{"blog.test is already another site. Rename one after importing."});
    EXPECT_TRUE(plan.already.empty());
}

TEST_F(ImportPlans, PhpItemsComeNewestFirstUnlessInstalled) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    setup.sites = {{"a", dir / "a"}, {"b", dir / "b"}};
    setup.site_settings = {{"a", {"8.1", false}}, {"b", {"8.4", false}}};
    auto plan = plan_import(setup, config, {}, quenlo);
    auto php = std::count_if(plan.items.begin(), plan.items.end(), [](const ImportItem& i) { return i.kind == ItemKind::php; });
    EXPECT_EQ(php, 2);
    EXPECT_EQ(plan.items[4].id, "php:8.4");
    EXPECT_EQ(plan.items[4].detail, "Used by b.test");
    EXPECT_EQ(plan.items[5].id, "php:8.1");

    config.sites["a"].runtime_version = "8.1";
    plan = plan_import(setup, config, {"8.4"}, quenlo);
    EXPECT_TRUE(has(plan.already, "a.test already has PHP 8.1"));
    EXPECT_FALSE(item(plan, "php:8.4"));
    EXPECT_EQ(item(plan, "site:b")->detail, "PHP 8.4");
}

TEST_F(ImportPlans, DomainAndLeftOutNotes) {
    setup.tld = "TEST";
    EXPECT_TRUE(plan_import(setup, config, {}, quenlo).notes.empty());

    fs::create_directories(dir / "blog");
    setup.tld = "local";
    setup.sites = {{"www.Blog", dir / "blog"}};
    for (int i = 0; i < 10; ++i) setup.left_out.push_back("s" + std::to_string(i));
    const auto plan = plan_import(setup, config, {}, quenlo);
    EXPECT_EQ(plan.notes[0], "Herd used .local. Quenlo serves every site at .test, so blog.local becomes blog.test.");
    EXPECT_EQ(plan.notes[1],
              "Not imported, because Quenlo doesn't take them from Herd: s0, s1, s2, s3, s4, s5, s6, s7 and 2 more. Set them "
              "up in Quenlo after importing if you need them.");
    setup.left_out = {"only"};
    setup.sites.clear();
    EXPECT_EQ(plan_import(setup, config, {}, quenlo).notes,
              (std::vector<std::string>{"Herd used .local. Quenlo serves every site at .test.",
                                        "Not imported, because Quenlo doesn't take them from Herd: only. Set them up in "
                                        "Quenlo after importing if you need them."}));
}

TEST(ImportDigests, TellEveryDifferenceInContentApart) {
    const auto a = item_digest(ParkAction{"8.3"});
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, item_digest(PhpAction{"8.3"}));
    EXPECT_NE(item_digest(LinkAction{"ab", "c"}), item_digest(LinkAction{"a", "bc"}));
    EXPECT_NE(item_digest(SettingsAction{"s", false, std::nullopt}), item_digest(SettingsAction{"s", false, ""}));
    ProjectSettings one{"/p", "p", false, {}, {}, {}};
    auto two = one;
    two.file.php = "8.3";
    EXPECT_NE(item_digest(one), item_digest(two));
    EXPECT_EQ(item_digest(one), item_digest(ProjectSettings{"/p", "other", true, {}, {"x"}, {"y"}}))
        << "only what is written counts";
    EXPECT_EQ(settings_detail(false, std::nullopt), "");
}

// The answers travel as JSON the client reads back, in the object form and the array form.
TEST(ImportAnswers, WriteInMemberOrderAndReadBackInBothForms) {
    ImportReport report;
    report.project_files = 1;
    report.installing_php = {"8.4"};
    report.failed = {{"link:a", "a", "No longer found. Review the import again."}};
    EXPECT_EQ(codec::write_json(report),
              R"({"folders":0,"sites":0,"settings":0,"projectFiles":1,"installingPhp":["8.4"],)"
              R"("failed":[{"id":"link:a","title":"a","error":"No longer found. Review the import again."}]})");

    auto from_array = codec::decode_json<api::ImportPlan>(
        R"(["valet", null, [["link:a", "link", "a", null, [], true, "0123456789abcdef"]], [], [["/p", "why"]], []])");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->source, Source::valet);
    EXPECT_EQ(from_array->items.at(0).kind, ItemKind::link);
    EXPECT_EQ(from_array->unread.at(0), (Unread{"/p", "why"}));

    auto no_detail = codec::decode_json<ImportItem>(
        R"({"id": "php:8.4", "kind": "php", "title": "PHP 8.4", "notes": [], "checked": true, "digest": "x"})");
    ASSERT_TRUE(no_detail);
    EXPECT_EQ(no_detail->detail, std::nullopt);
    EXPECT_FALSE(codec::decode_json<ImportItem>(R"({"id": "php:8.4", "kind": "php", "title": "PHP 8.4", "notes": [],
        "checked": true})"));
    EXPECT_FALSE(codec::decode_json<Found>(R"({"source": "lando", "root": "/x"})"));
}

} // namespace
} // namespace wyvel::importer
