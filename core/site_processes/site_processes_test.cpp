#include "core/site_processes/site_processes.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace wyvel::site_processes {
namespace {

config::ProcessDef process(std::string id, bool keep, bool once, bool visit) {
    return {.id = std::move(id), .name = "Queue", .command = "php artisan queue:work", .keep_running = keep,
            .once = once, .start_on_visit = visit};
}

class SiteProcesses : public wyvel::testing::TempFolderTest {
protected:
    asio::io_context io;
    std::shared_ptr<engine::Engine> engine = engine::testing::test_engine(dir, io.get_executor());

    sites::Site shop() {
        sites::Site site;
        site.name = "shop";
        site.domain = "shop.test";
        site.folder = dir / "shop";
        site.settings->env = {{"APP_ENV", "local"}};
        site.settings->processes = {process("queue", true, false, false)};
        return site;
    }
};

TEST_F(SiteProcesses, LaunchRunsTheWholeCommandThroughTheShellInTheSiteFolder) {
    const auto launch = site_process_command(*engine, shop(), process("queue", true, false, false));
    EXPECT_EQ(launch.name, "proc:shop:queue");
    EXPECT_EQ(launch.program, "/bin/sh");
    EXPECT_EQ(launch.args, (std::vector<std::string>{"-c", "php artisan queue:work"}));
    EXPECT_EQ(launch.cwd, (dir / "shop").string());
    EXPECT_TRUE(launch.clean_exit_ends_run);
    const std::pair<std::string, std::string> app_env{"APP_ENV", "local"};
    EXPECT_NE(std::find(launch.env.begin(), launch.env.end(), app_env), launch.env.end());
}

TEST_F(SiteProcesses, OnlyProcessesThatKeepRunningOrStartOnVisitRestartAndNeverOnceOnes) {
    struct Case {
        bool keep, once, visit, restart;
    };
    for (const auto& c : {Case{true, false, false, true}, Case{false, false, true, true}, Case{false, false, false, false},
                          Case{true, true, false, false}, Case{false, true, true, false}}) {
        const auto launch = site_process_command(*engine, shop(), process("q", c.keep, c.once, c.visit));
        EXPECT_EQ(launch.restart_on_exit, c.restart) << c.keep << c.once << c.visit;
    }
}

TEST_F(SiteProcesses, LookupNamesTheMissingSiteOrProcess) {
    auto table = std::make_shared<const std::vector<sites::Site>>(std::vector<sites::Site>{shop()});
    sites_of(*engine)->publish(sites_of(*engine)->begin_build(), table);

    auto found = resolve_site_with_processes(*engine, "shop", "queue");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->process.command, "php artisan queue:work");

    auto no_site = resolve_site_with_processes(*engine, "blog", "queue");
    ASSERT_FALSE(no_site);
    EXPECT_EQ(no_site.error().kind, engine::EngineErrorKind::no_site);

    auto no_process = resolve_site_with_processes(*engine, "shop", "Queue");
    ASSERT_FALSE(no_process);
    EXPECT_EQ(no_process.error().kind, engine::EngineErrorKind::invalid);
    EXPECT_EQ(no_process.error().text(), "shop has no process called Queue");
}

TEST_F(SiteProcesses, KeepRunningAndRemovalChangeOnlyTheSettingsEntryAndAlwaysSave) {
    {
        std::unique_lock lock(config_lock_of(*engine));
        config_of(*engine)->sites["shop"].processes = {process("queue", false, false, true),
                                                       process("queue", false, false, true)};
    }
    auto processes = [this](const std::string& site) { return engine::config_snapshot(*engine).sites.at(site).processes; };

    ASSERT_TRUE(set_process_keep_running(*engine, "shop", "queue", true));
    EXPECT_TRUE(processes("shop")[0].keep_running);
    EXPECT_FALSE(processes("shop")[0].start_on_visit) << "keeping it running ends starting on a visit";
    EXPECT_TRUE(processes("shop")[1].start_on_visit) << "only the first of that id";
    ASSERT_TRUE(set_process_keep_running(*engine, "shop", "queue", false));
    EXPECT_FALSE(processes("shop")[0].keep_running);
    EXPECT_FALSE(processes("shop")[0].start_on_visit) << "switching off leaves start-on-visit alone";
    ASSERT_TRUE(set_process_keep_running(*engine, "shop", "nope", true));
    EXPECT_TRUE(std::filesystem::exists(dir / "config.toml")) << "saved although nothing changed";

    ASSERT_TRUE(remove_site_process(*engine, "shop", "queue"));
    EXPECT_TRUE(processes("shop").empty()) << "every definition of that id";
    ASSERT_TRUE(remove_site_process(*engine, "blog", "queue"));
    EXPECT_TRUE(processes("blog").empty()) << "a site without an entry gets an empty one";
}

} // namespace
} // namespace wyvel::site_processes
