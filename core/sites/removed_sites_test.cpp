#include "core/sites/removed_sites.hpp"

#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/sites_of.hpp"
#include "core/sites/testing/engine_tree.hpp"
#include "core/supervisor/supervisor.hpp"

#include <gtest/gtest.h>

#include <future>

namespace wyvel::sites {
namespace {

using namespace std::chrono_literals;
using Kind = supervisor::ProcessStatus::Kind;

TEST(SiteVisits, OnlyTheFirstVisitCountsUntilTheSiteIsForgotten) {
    SiteVisits visits;
    EXPECT_TRUE(visits.first("shop"));
    EXPECT_FALSE(visits.first("shop"));
    EXPECT_TRUE(visits.first("blog"));
    visits.forget("shop");
    EXPECT_TRUE(visits.first("shop"));
    EXPECT_FALSE(visits.first("blog"));
}

TEST(KeyOfSite, TheProcessPrefixEndsAtItsColon) {
    struct Case {
        const char* key;
        bool ours;
    };
    const Case cases[] = {
        {"site:shop", true},        {"share:shop", true},        {"proc:shop:queue", true},
        {"proc:shopx:queue", false}, {"site:shopx", false},      {"share:sho", false},
        {"proc:shop:", false},      {"proc:shop", false},        {"service:shop", false},
        {"php:shop", false},        {"proc:blog:shop", false},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of_site(c.key, "shop"), c.ours) << c.key;
}

class RemovedSites : public testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        supervisor::SupervisorTimes times;
        times.stop_grace = 1s;
        times.forced_wait = 2s;
        times.term_grace = 300ms;
        logs_of(*engine) = std::make_shared<supervisor::LogBuffer>();
        supervisor_of(*engine) =
            std::make_shared<supervisor::Supervisor>(rt.executor(), logs_of(*engine), times);
        visits_of(*engine) = std::make_shared<SiteVisits>();
        file("shop/index.html");
        set([this](config::Config& c) { c.links.push_back({"shop", (dir / "shop").string(), false}); });
        refresh_sites(*engine);
    }
    // The supervisor's and the sites' background tasks hold strands of `rt`, which is destroyed
    // before the fixture's engine: the engine goes first.
    void TearDown() override {
        run(supervisor::stop_all_processes(supervisor_of(*engine)));
        engine.reset();
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        std::promise<T> done;
        asio::co_spawn(asio::make_strand(rt.executor()), std::move(work), [&done](std::exception_ptr, auto... v) {
            if constexpr (sizeof...(v) == 0) done.set_value();
            else done.set_value(std::move(v)...);
        });
        return done.get_future().get();
    }
    void run(asio::awaitable<void> work) { run<void>(std::move(work)); }

    void start(std::string key) {
        supervisor::ProcessLaunch launch;
        launch.name = std::move(key);
        launch.program = "/bin/sh";
        launch.args = {"-c", "sleep 60"};
        ASSERT_TRUE(run(supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch))));
    }
    Kind status(const std::string& key) { return supervisor_of(*engine)->process_status(key).kind; }

    Runtime rt{2};
};

TEST_F(RemovedSites, AGoneNameLosesItsProcessesAndItsVisitAndAStayingNameKeepsThem) {
    for (const auto* key : {"proc:shop:queue", "site:shop", "proc:gone:queue", "proc:gonex:queue", "site:gone"}) {
        start(key);
    }
    visits_of(*engine)->first("shop");
    visits_of(*engine)->first("gone");

    run(clear_removed_sites(engine, {"shop", "gone"}));
    EXPECT_EQ(status("proc:shop:queue"), Kind::running) << "shop is still a site";
    EXPECT_EQ(status("site:shop"), Kind::running);
    EXPECT_FALSE(visits_of(*engine)->first("shop"));
    EXPECT_NE(status("proc:gone:queue"), Kind::running);
    EXPECT_NE(status("site:gone"), Kind::running);
    EXPECT_EQ(status("proc:gonex:queue"), Kind::running) << "another site whose name begins alike";
    EXPECT_TRUE(visits_of(*engine)->first("gone")) << "its next visit counts as a first one again";

    // The single form doesn't ask the table.
    run(clear_removed_site(engine, "shop"));
    EXPECT_NE(status("proc:shop:queue"), Kind::running);
    EXPECT_TRUE(visits_of(*engine)->first("shop"));
}

} // namespace
} // namespace wyvel::sites
