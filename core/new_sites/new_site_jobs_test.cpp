#include "core/new_sites/new_site_jobs.hpp"

#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/new_sites/new_site.hpp"
#include "core/new_sites/new_sites_of.hpp"
#include "core/platform/child_process.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/testing/engine_tree.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace wyvel::new_sites {
namespace {

namespace fs = std::filesystem;

// Running, not merely a zombie nobody has reaped yet (pid 1 of a container may not reap).
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class NewSiteJobTable : public sites::testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        new_sites_of(*engine) = std::make_shared<NewSiteJobs>();
        control = record_new_site_job(*engine, new_site_job("shop", "/code/shop", "/code/shop"));
        state_events();
    }
    NewSiteJob job() { return new_site_job_copy(*engine, "shop").value(); }
    std::shared_ptr<JobControl> control;
};

TEST_F(NewSiteJobTable, AFreshJobListsSixWaitingStepsWithoutMetaOrError) {
    const auto json = codec::encode_json(job());
    EXPECT_EQ(json.dump(),
              R"({"name":"shop","path":"/code/shop","dir":"/code/shop","steps":[)"
              R"({"label":"Create the project with Laravel's installer","state":"waiting"},)"
              R"({"label":"Create the database","state":"waiting"},)"
              R"({"label":"Point .env at Quenlo","state":"waiting"},)"
              R"({"label":"Run migrations","state":"waiting"},)"
              R"({"label":"Build assets","state":"waiting"},)"
              R"({"label":"Serve it with HTTPS","state":"waiting"}],"log":[],"state":"running"})");
}

TEST_F(NewSiteJobTable, StepsKeepAnEarlierMetaAndIgnoreIndexesPastTheSix) {
    set_new_site_step(*engine, "shop", 0, "running", "3 s");
    set_new_site_step(*engine, "shop", 0, "done");
    set_new_site_step(*engine, "shop", 6, "done", "x");
    const auto steps = job().steps;
    EXPECT_EQ(steps[0].state, "done");
    EXPECT_EQ(steps[0].meta, "3 s");
    EXPECT_EQ(state_events(), 3);
}

TEST_F(NewSiteJobTable, TheLogDropsEscapesAndBlankLinesAndKeepsTheNewest300) {
    append_new_site_log(*engine, "shop", "\x1b[32mOK\x1b[0m\r\n   \n\nsecond");
    EXPECT_EQ(job().log, (std::vector<std::string>{"OK", "second"}));
    for (int i = 0; i < 310; ++i) append_new_site_log(*engine, "shop", "line " + std::to_string(i));
    auto log = job().log;
    ASSERT_EQ(log.size(), new_site_log_lines);
    EXPECT_EQ(log.front(), "line 10");
    finish_new_site_done(*engine, "shop", std::chrono::steady_clock::now() - std::chrono::seconds(3));
    const auto done = job();
    EXPECT_EQ(done.log.size(), new_site_log_lines + 1);
    EXPECT_EQ(done.log.back(), "Done in 3 s");
    EXPECT_EQ(done.state, "done");
    EXPECT_FALSE(codec::encode_json(done).contains("error"));
}

TEST_F(NewSiteJobTable, AFailureMarksOnlyTheRunningStep) {
    set_new_site_step(*engine, "shop", 0, "done", "1 s");
    set_new_site_step(*engine, "shop", 1, "running");
    finish_new_site_failed(*engine, "shop", "Creating the database failed: no");
    const auto failed = job();
    EXPECT_EQ(failed.state, "failed");
    EXPECT_EQ(failed.error, "Creating the database failed: no");
    std::vector<std::string> states;
    for (const auto& step : failed.steps) states.push_back(step.state);
    EXPECT_EQ(states, (std::vector<std::string>{"done", "failed", "waiting", "waiting", "waiting", "waiting"}));
}

TEST_F(NewSiteJobTable, AnUnlistedNameChangesNothingButStillAnnounces) {
    append_new_site_log(*engine, "blog", "x");
    finish_new_site_failed(*engine, "blog", "x");
    dismiss_new_site_job(*engine, "blog");
    EXPECT_EQ(state_events(), 3);
    EXPECT_FALSE(new_site_job_copy(*engine, "blog"));
    EXPECT_TRUE(job().log.empty());
}

TEST_F(NewSiteJobTable, DismissingARunningJobEndsItsCommandsProcessGroup) {
    const auto marker = dir / "child.pid";
    auto child = platform::spawn_child(
        {"/bin/sh", {"-c", "sleep 30 & echo $! > " + marker.string() + "; sleep 30; wait"}, {}, std::nullopt});
    ASSERT_TRUE(child);
    {
        std::lock_guard hold(control->lock);
        control->group = child->pid;
    }
    // The shell creates the file before it writes the number: wait for the whole line.
    int background = 0;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            std::ifstream in(marker);
            std::string line;
            return std::getline(in, line) && !in.eof() && (background = std::atoi(line.c_str())) > 0;
        },
        std::chrono::seconds(10)));
    dismiss_new_site_job(*engine, "shop");
    EXPECT_TRUE(control->stopped);
    EXPECT_FALSE(new_site_job_copy(*engine, "shop"));
    // Killed processes end when the scheduler lets them, which under load takes a while.
    EXPECT_TRUE(e2e::eventually(
        [&] {
            auto ended = platform::try_reap(child->pidfd.get());
            return ended && *ended;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(e2e::eventually([&] { return !alive(background); }, std::chrono::seconds(10)))
        << "the group's other member lives on";
}

class NewSiteChecks : public sites::testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        sites_dir = folder("Sites");
        folder("Sites/taken");
        file("Sites/blog/index.html");
        set([&](config::Config& c) { c.parked = {sites_dir.string()}; });
        sites::refresh_sites(*engine);
    }
    engine::EngineResult<NewSitePlace> check(std::string name, std::optional<std::string> parent = std::nullopt) {
        NewSiteRequest request;
        request.name = std::move(name);
        request.parent = std::move(parent);
        return check_new_site_request(*engine, request);
    }
    fs::path sites_dir;
};

TEST_F(NewSiteChecks, NamesAndPlaces) {
    auto shop = check("Shop");
    ASSERT_TRUE(shop) << shop.error().text();
    EXPECT_EQ(shop->name, "shop");
    EXPECT_EQ(shop->dir, sites_dir);
    EXPECT_EQ(shop->path, sites_dir / "shop");
    // White space at the ends, Unicode's too, is dropped; inside it is refused.
    auto padded = check("\u00a0 Shop\t");
    ASSERT_TRUE(padded) << padded.error().text();
    EXPECT_EQ(padded->name, "shop");
    EXPECT_FALSE(check("my shop"));
    auto elsewhere = check("shop", (dir / "home").string());
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->path, dir / "home" / "shop");
    EXPECT_EQ(check("shop", "")->dir, sites_dir);

    const std::string lowercase = "Use lowercase letters, numbers and dashes for the name";
    struct Case {
        std::string name;
        std::optional<std::string> parent;
        std::string text;
    } cases[] = {
        {"", std::nullopt, lowercase},
        {"my_shop", std::nullopt, lowercase},
        {"my shop", std::nullopt, lowercase},
        {"-rf", std::nullopt, lowercase},
        {std::string(64, 'a'), std::nullopt, lowercase},
        {"shop", (dir / "missing").string(), (dir / "missing").string() + " isn't a folder"},
        {"taken", std::nullopt, (sites_dir / "taken").string() + " already exists"},
        {"blog", (dir / "home").string(), "Another site already uses blog.test. Pick another name."},
    };
    for (const auto& c : cases) {
        auto refused = check(c.name, c.parent);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(refused.error().text(), c.text);
    }
    fs::create_symlink(dir / "nowhere", sites_dir / "dangling");
    EXPECT_EQ(check("dangling").error().text(), (sites_dir / "dangling").string() + " already exists");

    set([](config::Config& c) { c.parked.clear(); });
    EXPECT_EQ(check("shop").error().text(), "Park a folder first, or choose where to create the site");
}

TEST(InstallerArguments, FlagsFollowTheRequest) {
    struct Case {
        std::string kit;
        std::string tests;
        bool npm;
        bool git;
        std::string connection;
        std::vector<std::string> args;
    } cases[] = {
        {"none", "pest", false, false, "sqlite", {"new", "shop", "--database=sqlite", "--pest", "--no-interaction"}},
        {"react", "phpunit", true, true, "pgsql",
         {"new", "shop", "--react", "--database=pgsql", "--phpunit", "--npm", "--git", "--no-interaction"}},
        {"Vue", "PHPUnit", false, true, "mariadb", {"new", "shop", "--database=mariadb", "--pest", "--git", "--no-interaction"}},
        {"livewire", "pest", true, false, "mysql",
         {"new", "shop", "--livewire", "--database=mysql", "--pest", "--npm", "--no-interaction"}},
    };
    for (const auto& c : cases) {
        NewSiteRequest request;
        request.kit = c.kit;
        request.tests = c.tests;
        request.npm = c.npm;
        request.git = c.git;
        auto args = installer_arguments("/data/composer/vendor/bin/laravel", "shop", request, c.connection);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.front(), "/data/composer/vendor/bin/laravel");
        args.erase(args.begin());
        EXPECT_EQ(args, c.args) << c.kit;
    }
}

} // namespace
} // namespace wyvel::new_sites
