#include "core/overview/project_init.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

class ProjectInit : public wyvel::testing::TempFolderTest {
protected:
    std::shared_ptr<engine::Engine> engine = engine::testing::test_engine(dir / "home");
    fs::path folder = dir / "shop";

    void SetUp() override {
        const char* path = std::getenv("PATH");
        tool_env_of(*engine).path = path ? path : "";
        changes_of(*engine) = std::make_shared<changes::ChangesState>();
    }

    void publish(sites::Site site) {
        auto table = std::make_shared<const std::vector<sites::Site>>(std::vector<sites::Site>{std::move(site)});
        sites_of(*engine)->publish(sites_of(*engine)->begin_build(), table);
    }
    sites::Site shop() {
        sites::Site site;
        site.name = "shop";
        site.domain = "shop.test";
        site.folder = folder;
        site.kind = sites::static_kind("Static", ".", false);
        return site;
    }
    bool git_init() {
        fs::create_directories(folder);
        return std::system(("git init -q '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
    }
};

TEST_F(ProjectInit, LeftOutSettingsAreListedAndNamedInNotes) {
    auto site = shop();
    site.settings->env = {{"Z_TOKEN", "abc"}, {"PATHEXT", ".X"}, {"LD_PRELOAD", "y.so"}, {"APP_ENV", "local"}};
    site.settings->processes = {{.id = "worker", .name = "worker", .command = "mysql -psecret"},
                               {.id = "b", .name = "b", .command = "redis-cli -a pw"},
                               {.id = "ok", .name = "ok", .command = "php artisan queue:work"}};
    publish(site);
    auto outcome = init_project_file(*engine, "shop", false);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->path, (folder / "wyvel.toml").string());
    EXPECT_EQ(outcome->left_out,
              (std::vector<std::string>{"LD_PRELOAD", "PATHEXT", "Z_TOKEN", "processes.b", "processes.worker"}));
    EXPECT_EQ(outcome->text, "Wrote " + (folder / "wyvel.toml").string() +
                                 "\nLeft out LD_PRELOAD and PATHEXT: a project file can't set them."
                                 "\nLeft out processes b and worker: their commands look like they have secrets in "
                                 "them. Keep secrets in .env."
                                 "\nLeft out Z_TOKEN: it looks like a secret. Keep it in .env.");
    const auto text = read_file(folder / "wyvel.toml");
    EXPECT_NE(text.find("php artisan queue:work"), std::string::npos) << text;
    EXPECT_EQ(text.find("php ="), std::string::npos) << "a static site pins no PHP:\n" << text;
}

TEST_F(ProjectInit, GitignoreGetsTheLocalFileOnItsOwnLine) {
    if (!git_init()) GTEST_SKIP() << "git is not installed";
    publish(shop());
    write_file(folder / ".gitignore", "/vendor");
    auto outcome = init_project_file(*engine, "shop", false);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(read_file(folder / ".gitignore"), "/vendor\nwyvel.local.toml\n");
    EXPECT_NE(outcome->text.find("Added wyvel.local.toml to " + (folder / ".gitignore").string() +
                                 ", so your own changes stay out of Git."),
              std::string::npos)
        << outcome->text;

    // A link is left alone, with a note saying why.
    write_file(dir / "elsewhere", "/vendor\n");
    fs::remove(folder / ".gitignore");
    fs::create_symlink(dir / "elsewhere", folder / ".gitignore");
    outcome = init_project_file(*engine, "shop", true);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_NE(outcome->text.find("Add wyvel.local.toml to .gitignore so your own changes stay out of Git: Quenlo "
                                 "didn't change it because it's a link."),
              std::string::npos)
        << outcome->text;
    EXPECT_EQ(read_file(dir / "elsewhere"), "/vendor\n");
}

TEST_F(ProjectInit, ServicesTheEnvUsesAreAddedButNotTheMailCatcher) {
    publish(shop());
    write_file(folder / ".env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\n"
                                "MAIL_MAILER=smtp\nMAIL_HOST=127.0.0.1\nMAIL_PORT=2525\n"
                                "CACHE_STORE=redis\nREDIS_HOST=db.example.com\n");
    ASSERT_TRUE(init_project_file(*engine, "shop", false));
    const auto text = read_file(folder / "wyvel.toml");
    EXPECT_NE(text.find("[services]\nmysql = \""), std::string::npos) << text;
    EXPECT_EQ(text.find("mail"), std::string::npos) << text;
    EXPECT_EQ(text.find("redis"), std::string::npos) << text;

    // What the committed file already asks for stays as it is.
    write_file(folder / "wyvel.toml", "[services]\nmysql = \"8.0\"\n");
    ASSERT_TRUE(init_project_file(*engine, "shop", true));
    EXPECT_NE(read_file(folder / "wyvel.toml").find("mysql = \"8.0\""), std::string::npos) << read_file(folder / "wyvel.toml");
}

TEST_F(ProjectInit, RefusalsLeaveTheFolderAlone) {
    auto service = shop();
    service.origin = sites::SiteOrigin::Service;
    publish(service);
    auto refused = init_project_file(*engine, "shop", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, engine::EngineErrorKind::invalid);
    EXPECT_EQ(refused.error().text(), "shop.test is Quenlo's address for a service, so it has no folder for wyvel.toml.");
    EXPECT_FALSE(init_project_file(*engine, "nowhere", false));

    publish(shop());
    write_file(folder / "wyvel.toml", "php = \"8.3\"\n");
    refused = init_project_file(*engine, "shop", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, engine::EngineErrorKind::project);
    EXPECT_EQ(read_file(folder / "wyvel.toml"), "php = \"8.3\"\n");
    EXPECT_FALSE(fs::exists(folder / ".gitignore"));
}

} // namespace
} // namespace wyvel::overview
