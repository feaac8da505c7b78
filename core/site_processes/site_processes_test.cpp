#include "core/site_processes/site_processes.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/sites/site_registry.hpp"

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
        site.settings.env = {{"APP_ENV", "local"}};
        site.settings.processes = {process("queue", true, false, false)};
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
    engine->sites->publish(engine->sites->begin_build(), table);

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

} // namespace
} // namespace wyvel::site_processes
