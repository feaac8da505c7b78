// The site commands against the stand-in daemon that answers what a test needs: failures of one
// site among several, renames the daemon changes, shares that go live, fail or never answer.

#include "cli/link/state_record.hpp"
#include "cli/sites/process_commands.hpp"
#include "cli/traffic/requests_command.hpp"
#include "cli/sites/share_commands.hpp"
#include "cli/sites/site_actions.hpp"
#include "cli/sites/site_commands.hpp"
#include "cli/sites/site_names.hpp"
#include "cli/testing/stand_in_daemon.hpp"
#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace wyvel::cli {
namespace {

using namespace std::chrono_literals;

sites::SiteView site(const std::string& id) {
    auto view = testing::site_in(id, "/srv/" + id);
    view.display_path = "~/srv/" + id;
    return view;
}

class SiteHandlers : public ::testing::Test {
protected:
    SiteHandlers() {
        listed = {site("shop"), site("blog")};
        daemon.answer_with("GET /v1/state", [this] {
            std::lock_guard lock(mutex);
            ++state_reads;
            WyvelState state;
            state.sites = listed;
            if (shape_state) shape_state(state);
            return testing::StandInAnswer{200, codec::encode_json(state).dump()};
        });
    }

    testing::CapturedRun run(CommandHandler handler, Record command) {
        testing::CapturedConsole console;
        auto result = testing::run_handler(handler, std::move(command), daemon, console, "/nowhere");
        testing::CapturedRun ran{result ? *result : 1, std::move(console.out), std::move(console.err)};
        if (!result) ran.err += result.error().text() + "\n";
        return ran;
    }

    // "target body" of each POST since the last forget_posts().
    std::vector<std::string> posts() const {
        std::vector<std::string> out;
        const auto sent = daemon.sent();
        for (std::size_t i = posts_from; i < sent.size(); ++i)
            if (sent[i].method == "POST") out.push_back(sent[i].target + " " + sent[i].body);
        return out;
    }
    void forget_posts() { posts_from = daemon.sent().size(); }

    static Record sites_command(std::string name, std::vector<std::string> names) {
        return Record{std::move(name), {Field{"sites", std::move(names)}}, {}};
    }

    testing::StandInDaemon daemon;
    std::size_t posts_from = 0;
    std::mutex mutex;
    std::vector<sites::SiteView> listed;
    int state_reads = 0;
    // Changes the state as the next read sees it; called under the lock.
    std::function<void(WyvelState&)> shape_state;
};

const std::string ok = R"({"ok":true})";

TEST_F(SiteHandlers, OneFailedSiteAmongSeveralIsReportedAndTheOthersStillActedOn) {
    daemon.answer("POST /v1/sites/blog/secure", 500, R"({"error":"The certificate couldn't be made."})");
    daemon.answer("POST /v1/sites/shop/secure", ok);
    auto ran = run(secure_sites, sites_command("secure", {"blog", "shop", "SHOP.test"}));
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "Secured: https://shop.test\n");
    EXPECT_EQ(ran.err,
              "blog.test: The certificate couldn't be made.\nCouldn't secure 1 of 2 sites: blog.test.\n");
    EXPECT_EQ(posts(), (std::vector<std::string>{"/v1/sites/blog/secure {\"secure\":true}",
                                               "/v1/sites/shop/secure {\"secure\":true}"}));

    // With one site its error is the command's own.
    forget_posts();
    auto alone = run(secure_sites, sites_command("secure", {"blog"}));
    EXPECT_EQ(alone.err, "The certificate couldn't be made.\n");
}

TEST_F(SiteHandlers, ANameThatResolvesToNoSiteStopsEverySiteBeingTouched) {
    auto ran = run(stop_sites, sites_command("stop", {"shop", "nope"}));
    EXPECT_EQ(ran.err, "There's no site called nope. Run `wyvel sites` to list them.\n");
    EXPECT_TRUE(posts().empty());
    listed[0].secure = true;
    daemon.answer("POST /v1/sites/shop/start", ok);
    EXPECT_EQ(run(start_sites, sites_command("start", {"shop"})).out, "Started https://shop.test\n");
}

TEST_F(SiteHandlers, RenameNamesTheAddressTheDaemonChoseAndStopsASharing) {
    // The daemon takes the next free name when the one asked for is taken.
    daemon.answer("POST /v1/sites/blog/rename", R"({"name":"news-2"})");
    daemon.answer("POST /v1/sites/shop/rename", R"({"name":"shop"})");
    listed[1].share = sites::ShareView{};
    auto ran = run(run_rename_command, Record{"rename", {{"name", std::string("news")}, {"site", std::string("blog")}}, {}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "blog.test is now news-2.test. Its folder is still ~/srv/blog\n"
                       "Sharing stopped. Share it again with: wyvel share news-2\n");
    EXPECT_EQ(posts(), std::vector<std::string>{"/v1/sites/blog/rename {\"name\":\"news\"}"});

    auto same = run(run_rename_command, Record{"rename", {{"name", std::string("shop")}, {"site", std::string("shop")}}, {}});
    EXPECT_EQ(same.out, "shop.test already has that address\n");
}

TEST_F(SiteHandlers, UnlinkOfARenamedParkedSiteSaysWhichAddressItHasAgain) {
    daemon.answer("POST /v1/sites/shop/unlink", R"({"domain":"shop-folder.test"})");
    daemon.answer("POST /v1/sites/blog/unlink", ok);
    EXPECT_EQ(run(unlink_site, Record{"unlink", {{"site", std::string("shop")}}, {}}).out,
              "shop.test is shop-folder.test again\n");
    EXPECT_EQ(run(unlink_site, Record{"unlink", {{"site", std::string("blog")}}, {}}).out, "Unlinked blog.test\n");
}

TEST_F(SiteHandlers, ShareWaitsForTheTunnelAndEndsOnItsOutcome) {
    const auto saved_reads = share_wait_reads;
    const auto saved_period = share_wait_period;
    share_wait_reads = 3;
    share_wait_period = 10ms;
    daemon.answer("POST /v1/sites/shop/share", ok);
    const Record share{"share", {{"site", std::string("shop")}}, {}};

    // No share record yet counts as not ready, not as failure.
    auto waited = run(share_site, share);
    EXPECT_EQ(waited.out, "Connecting to Cloudflare…\n");
    EXPECT_EQ(waited.err, "Cloudflare didn't answer in time. Try again.\n");
    EXPECT_EQ(state_reads, 1 + 3);

    listed[0].share = sites::ShareView{};
    listed[0].share->state = "failed";
    EXPECT_EQ(run(share_site, share).err, "Sharing failed: \n");

    listed[0].share->state = "live";
    listed[0].share->url = "https://a-b.trycloudflare.com";
    auto live = run(share_site, share);
    EXPECT_EQ(live.code, 0);
    EXPECT_EQ(live.out, "Connecting to Cloudflare…\nShared at https://a-b.trycloudflare.com\nStop with: wyvel unshare shop\n");
    share_wait_reads = saved_reads;
    share_wait_period = saved_period;
}

TEST_F(SiteHandlers, ProcessRunEndsWithTheStatusOfTheRunThatStartedAfterIt) {
    const auto saved = process_run_poll_period;
    process_run_poll_period = 5ms;
    struct Case {
        supervisor::Outcome outcome;
        std::optional<std::int32_t> code;
        std::string message;
        int exit;
        std::string out_tail, err;
    };
    const Case cases[] = {
        {supervisor::Outcome::done, 0, "", 0, "Done in 1.5 s.\n", ""},
        {supervisor::Outcome::stopped, std::nullopt, "", 130, "Stopped after 1.5 s.\n", ""},
        {supervisor::Outcome::failed, 3, "", 3, "", "Failed after 1.5 s: exit status 3\n"},
        {supervisor::Outcome::failed, 0, "", 1, "", "Failed after 1.5 s: exit status 0\n"},
        {supervisor::Outcome::failed, std::nullopt, "out of memory", 1, "", "Failed after 1.5 s: it was killed\nout of memory\n"},
    };
    daemon.answer("POST /v1/sites/shop/processes/migrate/start", ok);
    for (const auto& c : cases) {
        // An earlier run is showing at first; the new one ends on the third read.
        supervisor::ProcessView process;
        process.id = "migrate";
        process.state = supervisor::ProcessState::stopped;
        process.last_run = supervisor::LastRun{supervisor::Outcome::done, 0, 1, 10, ""};
        listed[0].processes = {process};
        state_reads = 0;
        shape_state = [this, &c](WyvelState& state) {
            if (state_reads < 3) return;
            state.sites[0].processes[0].last_run =
                supervisor::LastRun{c.outcome, c.code, std::numeric_limits<std::uint64_t>::max(), 1500, c.message};
        };
        auto ran = run(manage_processes, Record{"process", {}, {Record{"run", {{"id", std::string("migrate")}, {"site", std::string("shop")}}, {}}}});
        EXPECT_EQ(ran.code, c.exit) << c.err;
        EXPECT_EQ(ran.out, "Running migrate for shop.test (wyvel logs proc:shop:migrate -f)\n" + c.out_tail);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_GE(state_reads, 3);
    }
    shape_state = nullptr;
    process_run_poll_period = saved;
}

TEST_F(SiteHandlers, RequestsAreListedOldestFirstForTheNamedSite) {
    const std::string listing = R"([{"method":"POST","status":201,"uri":"/b","durationMs":2,"site":"shop","via":"local"},
                                     {"method":"GET","status":200,"uri":"/a","durationMs":1,"site":"shop","via":"local"}])";
    daemon.answer("GET /v1/requests?limit=30&site=shop", listing);
    daemon.answer("GET /v1/requests?limit=30", listing);
    auto named = run(list_requests, Record{"requests", {{"site", std::string("shop")}}, {}});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(named.out.starts_with("GET     200  /a")) << named.out;
    EXPECT_NE(named.out.find("\nPOST    201  /b"), std::string::npos) << named.out;
    // From a folder of no site, every site's requests.
    run(list_requests, Record{"requests", {}, {}});
    auto targets = daemon.targets();
    std::erase(targets, "GET /v1/state");
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /v1/requests?limit=30&site=shop", "GET /v1/requests?limit=30"}));
}

} // namespace
} // namespace wyvel::cli
