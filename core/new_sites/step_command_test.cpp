#include "core/new_sites/step_command.hpp"

#include "core/engine/engine_error.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/new_sites/new_site_jobs.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/new_sites/new_sites_of.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace wyvel::new_sites {
namespace {

using namespace std::chrono_literals;

// Running, not merely a zombie nobody has reaped yet (pid 1 of a container may not reap).
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

template <class T>
asio::awaitable<Status> keep(asio::awaitable<T> work, std::optional<T>* out) {
    out->emplace(co_await std::move(work));
    co_return Status{};
}

class StepCommands : public testing::TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir / "home");
        new_sites_of(*engine) = std::make_shared<NewSiteJobs>();
        control = record_new_site_job(*engine, new_site_job("shop", "/code/shop", "/code/shop"));
    }

    NewSiteCommand shell(std::string script, std::chrono::milliseconds limit = 20s) {
        return {engine, "shop", {"/bin/sh", {"-c", std::move(script)}, {}, std::nullopt}, "Migrations", control, limit};
    }

    engine::EngineResult<void> run(NewSiteCommand command) {
        std::optional<engine::EngineResult<void>> out;
        EXPECT_TRUE(rt.block_on([&] { return keep(run_new_site_command(std::move(command)), &out); }));
        return out.value_or(std::unexpected(engine::EngineError::other("not run")));
    }

    std::vector<std::string> log() { return new_site_job_copy(*engine, "shop").value().log; }

    Runtime rt{2};
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<JobControl> control;
};

TEST_F(StepCommands, AFailureNamesTheNewestLineAndTheLogKeepsEveryLine) {
    struct Case {
        std::string script;
        std::string error;
        std::size_t logged;
    } cases[] = {
        {"echo to out; sleep 0.1; echo to err >&2; exit 1", "Migrations failed: to err", 2},
        {"exit 2", "Migrations failed: ", 0},
        {"echo said; echo; exit 3", "Migrations failed: ", 1},
        {"for i in $(seq 1 25); do echo line $i; done; exit 1", "Migrations failed: line 25", 25},
        {"printf 'no end'; exit 4", "Migrations failed: no end", 1},
    };
    for (const auto& c : cases) {
        const auto before = log().size();
        auto ran = run(shell(c.script));
        ASSERT_FALSE(ran) << c.script;
        EXPECT_EQ(ran.error().text(), c.error);
        EXPECT_EQ(log().size() - before, c.logged) << c.script;
    }
    ASSERT_TRUE(run(shell("printf 'done\\r\\n'")));
    EXPECT_EQ(log().back(), "done");
}

TEST_F(StepCommands, AProgramThatCantStartIsNamedByTheStep) {
    NewSiteCommand command{engine, "shop", {(dir / "missing").string(), {}, {}, std::nullopt}, "Laravel's installer",
                           control, 20s};
    auto ran = run(std::move(command));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "Laravel's installer: No such file or directory");
}

TEST_F(StepCommands, ACommandPastItsLimitIsStoppedWithItsChildren) {
    const auto marker = dir / "child.pid";
    auto ran = run(shell("sleep 30 & echo $! > " + marker.string() + "; echo waiting; wait", 1s));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "Migrations failed: it ran longer than 1 second, so Quenlo stopped it");
    int pid = 0;
    std::ifstream(marker) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(alive(pid)) << "the background child lives on";
    EXPECT_EQ(log(), (std::vector<std::string>{"waiting"}));
}

TEST_F(StepCommands, DismissingTheJobEndsTheCommand) {
    std::thread dismiss([this] {
        for (int i = 0; i < 100 && !control->group; ++i) {
            std::this_thread::sleep_for(20ms);
            std::lock_guard hold(control->lock);
            if (control->group) break;
        }
        dismiss_new_site_job(*engine, "shop");
    });
    const auto start = std::chrono::steady_clock::now();
    auto ran = run(shell("sleep 30"));
    dismiss.join();
    EXPECT_FALSE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(control->group);
}

TEST_F(StepCommands, CollectedRunsKeepTheStreamsApart) {
    std::optional<engine::EngineResult<CollectedRun>> out;
    ASSERT_TRUE(rt.block_on([&] { return keep(run_collected_command(shell("echo 1; echo oops >&2; exit 5")), &out); }));
    ASSERT_TRUE(out && *out);
    EXPECT_EQ((*out)->code, 5u);
    EXPECT_EQ((*out)->out, "1\n");
    EXPECT_EQ((*out)->err, "oops\n");
    EXPECT_TRUE(log().empty());
}

TEST(LimitText, MinutesWhenWhole) {
    EXPECT_EQ(limit_text(std::chrono::minutes(20)), "20 minutes");
    EXPECT_EQ(limit_text(std::chrono::minutes(1)), "1 minute");
    EXPECT_EQ(limit_text(std::chrono::seconds(90)), "90 seconds");
    EXPECT_EQ(limit_text(std::chrono::seconds(1)), "1 second");
}

} // namespace
} // namespace wyvel::new_sites
