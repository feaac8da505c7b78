// The site commands against a stand-in daemon that answers what a test needs: failures of one
// site among several, renames the daemon changes, shares that go live, fail or never answer.

#include "cli/link/state_record.hpp"
#include "cli/process_commands.hpp"
#include "cli/requests_command.hpp"
#include "cli/share_commands.hpp"
#include "cli/site_actions.hpp"
#include "cli/site_commands.hpp"
#include "cli/site_names.hpp"
#include "cli/testing/captured_run.hpp"
#include "core/api/answers.hpp"
#include "core/api/server.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace wyvel::cli {
namespace {

using namespace std::chrono_literals;
using api::Call;
using api::Response;
using nlohmann::json;

// The id goes in last because the lines above still read it before it is moved from.
sites::SiteView site(std::string id) {
    sites::SiteView view;
    view.domain = id + ".test";
    view.path = "/srv/" + id;
    view.display_path = "~/srv/" + id;
    view.id = std::move(id);
    return view;
}

// Serves the commands over a socket in the test's temporary folder. `listed` is what a state read
// answers and `posts` is what the commands sent. The handlers run on the runtime's threads, so
// they take the mutex for this shared data; the tests change it without the lock between runs,
// when no command is being answered.
class StandInDaemon : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        listed = {site("shop"), site("blog")};
        router = std::make_shared<api::Router>(nullptr);
        // The count goes up before `shape_state` is called, so the hook sees 1 on the first read.
        // It changes a copy made for this answer, and `listed` stays as the test set it.
        router->add(api::http::verb::get, "/v1/state", [this](Call) -> asio::awaitable<Response> {
            std::lock_guard lock(mutex);
            ++state_reads;
            WyvelState state;
            state.sites = listed;
            if (shape_state) shape_state(state);
            co_return api::json_response(codec::encode_json(state));
        });
    }

    // Every POST to `path` is recorded and answered by `answer`.
    void on_post(std::string path, std::function<Response(const Call&)> answer) {
        router->add(api::http::verb::post, path, [this, answer](Call call) -> asio::awaitable<Response> {
            {
                std::lock_guard lock(mutex);
                // Recorded as the target, a space and the body, in order of arrival; this is the
                // text the tests compare with.
                posts.push_back(std::string(call.request.target()) + " " + call.request.body());
            }
            // The lock is released by now, so an answer may take the mutex itself without a
            // deadlock.
            co_return answer(call);
        });
    }

    // Opens a server over the shared router, runs one command to its end and stops the server
    // again, so a test can call this several times and add routes or change `listed` in between. A
    // handler's error becomes code 1 with its text and a newline on the captured error output,
    // which is where the tests look for it.
    testing::CapturedRun run(CommandHandler handler, Record command) {
        auto opened = api::ApiServer::open(rt.executor(), dir / "wyveld.sock", router);
        EXPECT_TRUE(opened) << opened.error().message();
        (*opened)->start();
        auto captured = std::make_shared<testing::CapturedRun>();
        // "/nowhere" is the folder of no listed site, so a command given no name can't take one
        // from where it runs.
        CommandContext context{dir / "wyveld.sock", "/nowhere", testing::capturing_console(captured)};
        auto status = rt.block_on([&]() -> asio::awaitable<Status> {
            auto result = co_await handler(command, context);
            if (result) captured->code = *result;
            else {
                captured->code = 1;
                captured->err += result.error().text() + "\n";
            }
            co_return Status{};
        });
        EXPECT_TRUE(status);
        (*opened)->stop();
        return *captured;
    }

    // The names travel as one field holding a list, unlike the single `site` text that the rename,
    // unlink and share commands are given.
    static Record sites_command(std::string name, std::vector<std::string> names) {
        return Record{std::move(name), {Field{"sites", std::move(names)}}, {}};
    }

    Runtime rt{2};
    std::shared_ptr<api::Router> router;
    std::mutex mutex;
    std::vector<sites::SiteView> listed;
    std::vector<std::string> posts;
    int state_reads = 0;
    // Changes the state as the next read sees it; called under the lock.
    std::function<void(WyvelState&)> shape_state;
};

Response ok(const Call&) { return api::json_response(json{{"ok", true}}); }

TEST_F(StandInDaemon, OneFailedSiteAmongSeveralIsReportedAndTheOthersStillActedOn) {
    on_post("/v1/sites/{name}/secure", [](const Call& call) {
        // The failing site is named first, so the request recorded for shop shows that the command
        // went on after the failure.
        if (call.captures.at(0) == "blog") return api::error_response({"The certificate couldn't be made.", 500});
        return ok(call);
    });
    // "shop" and "SHOP.test" are the same site: two requests are sent for three names, and the
    // summary counts 1 of 2.
    auto ran = run(secure_sites, sites_command("secure", {"blog", "shop", "SHOP.test"}));
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "Secured: https://shop.test\n");
    EXPECT_EQ(ran.err,
              "blog.test: The certificate couldn't be made.\nCouldn't secure 1 of 2 sites: blog.test.\n");
    EXPECT_EQ(posts, (std::vector<std::string>{"/v1/sites/blog/secure {\"secure\":true}",
                                               "/v1/sites/shop/secure {\"secure\":true}"}));

    // With one site its error is the command's own.
    posts.clear();
    auto alone = run(secure_sites, sites_command("secure", {"blog"}));
    EXPECT_EQ(alone.err, "The certificate couldn't be made.\n");
}

TEST_F(StandInDaemon, ANameThatResolvesToNoSiteStopsEverySiteBeingTouched) {
    on_post("/v1/sites/{name}/stop", ok);
    // "shop" is valid and comes first, yet nothing may be posted for it: the names have to be
    // resolved before the first request goes out.
    auto ran = run(stop_sites, sites_command("stop", {"shop", "nope"}));
    EXPECT_EQ(ran.err, "There's no site called nope. Run `wyvel sites` to list them.\n");
    EXPECT_TRUE(posts.empty());
    // A secure site is announced with its https address.
    listed[0].secure = true;
    on_post("/v1/sites/{name}/start", ok);
    EXPECT_EQ(run(start_sites, sites_command("start", {"shop"})).out, "Started https://shop.test\n");
}

TEST_F(StandInDaemon, RenameNamesTheAddressTheDaemonChoseAndStopsASharing) {
    // The daemon takes the next free name when the one asked for is taken.
    on_post("/v1/sites/{name}/rename", [](const Call& call) {
        // "news" comes back as "news-2" and other names come back unchanged, so the output can be
        // right only if it uses the answer and not the name asked for.
        std::string name = json::parse(call.request.body()).at("name");
        return api::json_response(json{{"name", name == "news" ? "news-2" : name}});
    });
    // An empty share is enough here: that the site has one at all is what adds the lines about
    // sharing to the output.
    listed[1].share = sites::ShareView{};
    auto ran = run(run_rename_command, Record{"rename", {{"name", std::string("news")}, {"site", std::string("blog")}}, {}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "blog.test is now news-2.test. Its folder is still ~/srv/blog\n"
                       "Sharing stopped. Share it again with: wyvel share news-2\n");
    EXPECT_EQ(posts, std::vector<std::string>{"/v1/sites/blog/rename {\"name\":\"news\"}"});

    // Asking for the name the site already has gets a message of its own, and without a share
    // there is no line about sharing.
    auto same = run(run_rename_command, Record{"rename", {{"name", std::string("shop")}, {"site", std::string("shop")}}, {}});
    EXPECT_EQ(same.out, "shop.test already has that address\n");
}

TEST_F(StandInDaemon, UnlinkOfARenamedParkedSiteSaysWhichAddressItHasAgain) {
    on_post("/v1/sites/{name}/unlink", [](const Call& call) {
        // A domain in the answer is the address the site goes back to; the plain answer for blog
        // has none and gives the "Unlinked" line.
        if (call.captures.at(0) == "shop") return api::json_response(json{{"domain", "shop-folder.test"}});
        return ok(call);
    });
    EXPECT_EQ(run(unlink_site, Record{"unlink", {{"site", std::string("shop")}}, {}}).out,
              "shop.test is shop-folder.test again\n");
    EXPECT_EQ(run(unlink_site, Record{"unlink", {{"site", std::string("blog")}}, {}}).out, "Unlinked blog.test\n");
}

TEST_F(StandInDaemon, ShareWaitsForTheTunnelAndEndsOnItsOutcome) {
    // These limits are shared by the whole test program, so they are put back at the end for the
    // tests that follow.
    const auto saved_reads = share_wait_reads;
    const auto saved_period = share_wait_period;
    // Three reads 10 ms apart let the time-out be reached in a moment.
    share_wait_reads = 3;
    share_wait_period = 10ms;
    on_post("/v1/sites/{name}/share", ok);
    const Record share{"share", {{"site", std::string("shop")}}, {}};

    // No share record yet counts as not ready, not as failure.
    auto waited = run(share_site, share);
    EXPECT_EQ(waited.out, "Connecting to Cloudflare…\n");
    EXPECT_EQ(waited.err, "Cloudflare didn't answer in time. Try again.\n");
    // One read finds the site by its name, then three wait for the tunnel.
    EXPECT_EQ(state_reads, 1 + 3);

    listed[0].share = sites::ShareView{};
    listed[0].share->state = "failed";
    // The share carries no reason, so nothing follows the colon.
    EXPECT_EQ(run(share_site, share).err, "Sharing failed: \n");

    listed[0].share->state = "live";
    listed[0].share->url = "https://a-b.trycloudflare.com";
    auto live = run(share_site, share);
    EXPECT_EQ(live.code, 0);
    EXPECT_EQ(live.out, "Connecting to Cloudflare…\nShared at https://a-b.trycloudflare.com\nStop with: wyvel unshare shop\n");
    share_wait_reads = saved_reads;
    share_wait_period = saved_period;
}

// The command has to tell an old result from the one it started. Each case shows a finished
// earlier run on the first two reads and the new run from the third on, then checks the exit code
// and both outputs.
TEST_F(StandInDaemon, ProcessRunEndsWithTheStatusOfTheRunThatStartedAfterIt) {
    const auto saved = process_run_poll_period;
    process_run_poll_period = 5ms;
    struct Case {
        supervisor::Outcome outcome;
        std::optional<std::int32_t> code;
        std::string message;
        int exit;
        std::string out_tail, err;
    };
    // Done exits with 0 and stopped with 130. A failed run passes on its own status, such as 3,
    // but a failed run with status 0 or with none exits with 1, so a failure never looks like
    // success to a script. The 1500 ms given below read as "1.5 s".
    const Case cases[] = {
        {supervisor::Outcome::done, 0, "", 0, "Done in 1.5 s.\n", ""},
        {supervisor::Outcome::stopped, std::nullopt, "", 130, "Stopped after 1.5 s.\n", ""},
        {supervisor::Outcome::failed, 3, "", 3, "", "Failed after 1.5 s: exit status 3\n"},
        {supervisor::Outcome::failed, 0, "", 1, "", "Failed after 1.5 s: exit status 0\n"},
        {supervisor::Outcome::failed, std::nullopt, "out of memory", 1, "", "Failed after 1.5 s: it was killed\nout of memory\n"},
    };
    on_post("/v1/sites/{name}/processes/{id}/{action}", ok);
    for (const auto& c : cases) {
        // An earlier run is showing at first; the new one ends on the third read.
        supervisor::ProcessView process;
        process.id = "migrate";
        process.state = supervisor::ProcessState::stopped;
        // This run's time is 1 and the new run's is the largest 64-bit value, so they fall before
        // and after the command's start whatever the clock says.
        process.last_run = supervisor::LastRun{supervisor::Outcome::done, 0, 1, 10, ""};
        listed[0].processes = {process};
        // The hook below goes by this count; without the reset a later case would show its new run
        // from the first read and the earlier run would never be seen.
        state_reads = 0;
        shape_state = [this, &c](WyvelState& state) {
            if (state_reads < 3) return;
            // Index 0 is shop, the first site in `listed`, with the one process set above.
            state.sites[0].processes[0].last_run =
                supervisor::LastRun{c.outcome, c.code, std::numeric_limits<std::uint64_t>::max(), 1500, c.message};
        };
        auto ran = run(manage_processes, Record{"process", {}, {Record{"run", {{"id", std::string("migrate")}, {"site", std::string("shop")}}, {}}}});
        EXPECT_EQ(ran.code, c.exit) << c.err;
        EXPECT_EQ(ran.out, "Running migrate for shop.test (wyvel logs proc:shop:migrate -f)\n" + c.out_tail);
        EXPECT_EQ(ran.err, c.err);
        // Fewer reads would mean that the command took the earlier run for its own.
        EXPECT_GE(state_reads, 3);
    }
    // The hook refers to a case of this test, so it is dropped before the cases go away.
    shape_state = nullptr;
    process_run_poll_period = saved;
}

TEST_F(StandInDaemon, RequestsAreListedOldestFirstForTheNamedSite) {
    router->add(api::http::verb::get, "/v1/requests", [this](Call call) -> asio::awaitable<Response> {
        {
            std::lock_guard lock(mutex);
            // The "GET " in front is added here; entries from `on_post` have no method.
            posts.push_back("GET " + std::string(call.request.target()));
        }
        // The answer holds /b before /a and the output must show /a first, so the command turns
        // the order round.
        co_return api::json_response(json::parse(R"([{"method":"POST","status":201,"uri":"/b","durationMs":2,"site":"shop","via":"local"},
                                                    {"method":"GET","status":200,"uri":"/a","durationMs":1,"site":"shop","via":"local"}])"));
    });
    auto named = run(list_requests, Record{"requests", {{"site", std::string("shop")}}, {}});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(named.out.starts_with("GET     200  /a")) << named.out;
    // The newline in the searched text ties the match to the start of a later line, not the first.
    EXPECT_NE(named.out.find("\nPOST    201  /b"), std::string::npos) << named.out;
    // From a folder of no site, every site's requests.
    run(list_requests, Record{"requests", {}, {}});
    // The limit is sent both times; the site is added to the query when one was named.
    EXPECT_EQ(posts, (std::vector<std::string>{"GET /v1/requests?limit=30&site=shop", "GET /v1/requests?limit=30"}));
}

} // namespace
} // namespace wyvel::cli
