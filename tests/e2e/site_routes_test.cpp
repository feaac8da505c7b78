// A site's own routes as the app and the CLI call them: HTTPS, its command, the request monitor,
// serving it from a port, its processes, its place on the Sites screen, unlinking and sharing.
// Each change shows in config.toml and in the state record; each refusal changes nothing.
#include "core/config/config_file.hpp"
#include "core/config/site_settings.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::read_file;

// Calls the site routes and checks each change where it must last: in config.toml, loaded anew
// from disk by settings_of, and in the state record, read by state and site_view. Before each test
// the fixture parks a folder with three sites and leaves a fourth folder outside it to be linked.
// Refusals are listed in tables with the status and the exact message expected, and two tests also
// compare the file's bytes before and after them. Event counts are taken before a change, so that
// a later rise can be put down to it. This helper creates parent folders and replaces what a file
// held.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture for each test, so settings saved by one test aren't there for
// the next.
class SiteRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        for (const auto* name : {"shop", "blog", "docs"}) write(sites / name / "index.html", name);
        // Lies outside the parked folder, so it becomes a site only when the unlinking test links
        // it.
        write(work.path() / "api" / "index.html", "api");
        ASSERT_TRUE(daemon.healthy());
        auto parked = daemon.call("POST", "/v1/park", json{{"path", sites.string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    Answer post(const std::string& path, const json& body) const { return daemon.call("POST", path, body.dump()); }

    // Loads the file at each call, so a match means the setting was saved and not just held in the
    // daemon's memory. A site without an entry gives default settings, which is why a cleared
    // value and a site never configured look alike to the caller.
    config::SiteSettings settings_of(const std::string& site) const {
        auto loaded = config::load_config(daemon.home());
        EXPECT_TRUE(loaded);
        // EXPECT_TRUE records the failure but carries on, so this return keeps the code below from
        // using a result that isn't there.
        if (!loaded) return {};
        auto found = loaded->config.sites.find(site);
        return found == loaded->config.sites.end() ? config::SiteSettings{} : found->second;
    }

    json state() const { return json::parse(daemon.call("GET", "/v1/state").body); }

    // Gives null for a site that isn't listed. Indexing that temporary null with a key yields null
    // again, so a check such as site_view("docs")["state"] == "running" is false for a missing
    // site instead of throwing.
    json site_view(const std::string& name) const {
        const auto all = state();
        for (const auto& site : all["sites"]) {
            if (site["id"] == name) return site;
        }
        return nullptr;
    }

    // The state of the site's process in the state record; empty when it isn't listed.
    std::string process_state(const std::string& site, const std::string& id) const {
        // Held as const here, and a const null can't be indexed by key: a missing site throws and
        // fails the test. The empty result is therefore kept for a listed site without the
        // process.
        const auto view = site_view(site);
        for (const auto& p : view["processes"]) {
            if (p["id"] == id) return p["state"].get<std::string>();
        }
        return {};
    }

    std::size_t state_events(const Child& events) const {
        // One copy for the whole scan, because the stream may grow while it is being read.
        const auto out = events.out();
        std::size_t n = 0;
        for (auto at = out.find("event: state"); at != std::string::npos; at = out.find("event: state", at + 1)) ++n;
        return n;
    }

    // The status and body of a POST sent with its own content type (none when empty).
    std::pair<int, std::string> post_typed(const std::string& path, const std::string& type, const std::string& body) const {
        // Puts the status on a line of its own after the body, to be split off below.
        std::vector<std::string> args{"-sS", "-X", "POST", "-w", "\n%{http_code}", "--data-binary", body};
        if (type.empty()) {
            // A header name with nothing after the colon makes curl leave out the form type it
            // would otherwise add to a body.
            args.insert(args.end(), {"-H", "Content-Type:"});
        } else {
            args.insert(args.end(), {"-H", "Content-Type: " + type});
        }
        args.push_back("http://wyveld" + path);
        auto run = daemon.curl(args);
        // Cuts at the last newline, so a body with newlines of its own stays whole. The output
        // {"ok":true}, newline, 200 becomes the pair 200 and {"ok":true}.
        const auto cut = run.out.rfind('\n');
        return {std::stoi(run.out.substr(cut + 1)), run.out.substr(0, cut)};
    }

    static std::string error_of(const Answer& answer) {
        // With exceptions switched off, text that isn't JSON gives a discarded value. That is no
        // object, so the raw body is returned and appears in the failed comparison.
        auto body = json::parse(answer.body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
    }

    // The folder is declared before the daemon and so destroyed after it.
    TempFolder work;
    fs::path sites;
    TestDaemon daemon;
};

TEST_F(SiteRoutes, SecureCommandAndMonitorAreSavedAndRefusalsChangeNothing) {
    auto events = daemon.follow_events(30s);
    // The stream may already hold state events, so the check below asks for more than this number
    // and not for a fixed count.
    const auto states_before = state_events(*events);

    auto secure = post("/v1/sites/shop/secure", {{"secure", true}});
    ASSERT_EQ(secure.status, 200) << secure.body;
    EXPECT_EQ(secure.body, R"({"ok":true})");
    EXPECT_TRUE(settings_of("shop").secure);
    EXPECT_TRUE(settings_of("shop").secure_chosen);
    EXPECT_TRUE(fs::exists(daemon.home() / "certs" / "shop.test.pem")) << "no certificate was issued";
    ASSERT_EQ(post("/v1/sites/shop/secure", {{"secure", false}}).status, 200);
    EXPECT_FALSE(settings_of("shop").secure);
    // The choice is stored apart from its value: switching HTTPS off again keeps the mark that the
    // user has decided.
    EXPECT_TRUE(settings_of("shop").secure_chosen);
    EXPECT_TRUE(eventually([&] { return state_events(*events) > states_before; }, 10s)) << events->out();

    // A command keeps its spaces; only white space clears it, as null and absence do.
    ASSERT_EQ(post("/v1/sites/blog/command", {{"command", "  npm run dev -- --port $PORT "}}).status, 200);
    EXPECT_EQ(settings_of("blog").command, "  npm run dev -- --port $PORT ");
    ASSERT_EQ(post("/v1/sites/blog/command", {{"command", "   "}}).status, 200);
    EXPECT_EQ(settings_of("blog").command, std::nullopt);
    // Sets a command again, so that the empty body that follows has something to clear.
    ASSERT_EQ(post("/v1/sites/blog/command", {{"command", "serve"}}).status, 200);
    ASSERT_EQ(post("/v1/sites/blog/command", json::object()).status, 200);
    EXPECT_EQ(settings_of("blog").command, std::nullopt);

    // The stored switches are the reverse of those sent for browser capture and the agent:
    // browserCapture false is saved as no_browser_capture true. otelToWyvel is saved as it is
    // sent.
    auto monitor = post("/v1/sites/docs/monitor", {{"browserCapture", false}, {"otelToWyvel", true}});
    ASSERT_EQ(monitor.status, 200) << monitor.body;
    const auto watched = settings_of("docs");
    EXPECT_TRUE(watched.no_browser_capture);
    EXPECT_TRUE(watched.otel_to_wyvel);
    EXPECT_FALSE(watched.no_agent) << "a body without agent turns the agent on";

    // Taken after the accepted changes, so the final comparison covers just the refusals and the
    // secure switch that is set and undone.
    const auto before = read_file(daemon.home() / "config.toml");
    struct Refusal {
        std::string path;
        // The command with a NUL is built with its length of 6, since a std::string made from the
        // bare literal would end at "run".
        json body;
        int status;
        // Columns count characters in the compact body. {"browserCapture":true} is 23 long, and a
        // missing field is noticed at its closing brace. In {"secure":"yes"} the wrong value ends
        // at column 15.
        std::string error;
    } refusals[] = {
        {"/v1/sites/Shop/secure", {{"secure", true}}, 404, "There's no site called Shop"},
        {"/v1/sites/nope/command", {{"command", "x"}}, 404, "There's no site called nope"},
        {"/v1/sites/nope/monitor", {{"browserCapture", true}, {"otelToWyvel", true}}, 404, "There's no site called nope"},
        {"/v1/sites/shop/monitor", {{"browserCapture", true}}, 422,
         "Failed to deserialize the JSON body into the target type: missing field `otelToWyvel` at line 1 column 23"},
        {"/v1/sites/shop/secure", {{"secure", "yes"}}, 422,
         "Failed to deserialize the JSON body into the target type: secure: invalid type: string \"yes\", expected a boolean at line 1 column 15"},
        {"/v1/sites/shop/command", {{"command", std::string("run\0rm", 6)}}, 400,
         "The command holds a NUL character, which the system can't take. Remove it, then try again."},
    };
    for (const auto& r : refusals) {
        auto answer = post(r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << r.path << " " << answer.body;
        EXPECT_EQ(error_of(answer), r.error) << r.path;
    }
    // The body itself is valid, so the refusal can come only from the content type.
    auto plain = post_typed("/v1/sites/shop/secure", "text/plain", R"({"secure":true})");
    EXPECT_EQ(plain.first, 415) << plain.second;
    // A charset after the type is accepted, so this request does switch HTTPS on.
    EXPECT_EQ(post_typed("/v1/sites/shop/secure", "application/json; charset=utf-8", R"({"secure":true})").first, 200);
    // Puts back the value the snapshot was taken with; otherwise the bytes compared next would
    // differ.
    ASSERT_EQ(post("/v1/sites/shop/secure", {{"secure", false}}).status, 200);
    EXPECT_EQ(read_file(daemon.home() / "config.toml"), before);
}

// The server's environment carries the agent and OpenTelemetry switches, so a change of either
// stops it (its next start reads them); browser capture alone leaves it running.
TEST_F(SiteRoutes, MonitorSwitchesForTheServersEnvironmentStopIt) {
    ASSERT_EQ(post("/v1/sites/docs/command", {{"command", "exec python3 -m http.server $PORT --bind 127.0.0.1"}}).status, 200);
    auto started = daemon.call("POST", "/v1/sites/docs/start");
    ASSERT_EQ(started.status, 200) << started.body;
    // Waits until the server runs, since the checks below tell a stopped server from one left
    // alone.
    ASSERT_TRUE(eventually([&] { return site_view("docs")["state"] == "running"; }, 20s)) << site_view("docs");

    ASSERT_EQ(post("/v1/sites/docs/monitor", {{"browserCapture", false}, {"otelToWyvel", false}}).status, 200);
    // Read straight after the answer, without polling, so a stop has to be over by the time the
    // route replies. The check after the next request relies on the same.
    EXPECT_EQ(site_view("docs")["state"], "running");
    // Differs from the body before it just by agent, so the stop comes from that switch.
    ASSERT_EQ(post("/v1/sites/docs/monitor", {{"browserCapture", false}, {"otelToWyvel", false}, {"agent", false}}).status, 200);
    EXPECT_NE(site_view("docs")["state"], "running");
    EXPECT_TRUE(settings_of("docs").no_agent);
}

TEST_F(SiteRoutes, AProxiedSiteTakesAnyPortButQuenlosOwn) {
    const auto https = daemon.https_port();
    // Port 0 would be refused too, but with another message, so the daemon must have a real HTTPS
    // port first.
    ASSERT_NE(https, 0);
    auto own = post("/v1/sites/blog/proxy", {{"port", https}});
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(error_of(own), "Port " + std::to_string(https) + " is Quenlo's own. Use the port your app listens on.");
    // Zero fits the field's type and is refused as a value, with 400. The 65536 below is one more
    // than 16 bits can hold and already fails while the body is read, with 422.
    auto zero = post("/v1/sites/blog/proxy", {{"port", 0}});
    EXPECT_EQ(zero.status, 400);
    EXPECT_EQ(error_of(zero), "Use a port number, like 3000.");
    EXPECT_EQ(post("/v1/sites/blog/proxy", {{"port", 65536}}).status, 422);
    EXPECT_EQ(post("/v1/sites/nope/proxy", {{"port", 3000}}).status, 404);
    // Checked once after the four refusals: none of them left a port behind.
    EXPECT_EQ(settings_of("blog").proxy_to, std::nullopt);

    // Nothing listens there: stored all the same, and the site shows as a port site.
    ASSERT_EQ(post("/v1/sites/blog/proxy", {{"port", 39123}}).status, 200);
    EXPECT_EQ(settings_of("blog").proxy_to, 39123);
    EXPECT_EQ(site_view("blog")["kind"], "port") << site_view("blog");
    // An explicit null takes the port away, and the site goes back to its former kind.
    ASSERT_EQ(post("/v1/sites/blog/proxy", {{"port", nullptr}}).status, 200);
    EXPECT_EQ(settings_of("blog").proxy_to, std::nullopt);
    EXPECT_NE(site_view("blog")["kind"], "port");

    // The local model endpoint's port, while it listens, is Quenlo's own too.
    ASSERT_EQ(daemon.call("POST", "/v1/ai/endpoint", R"({"on":true})").status, 200);
    json endpoint;
    // The assignment inside the condition keeps the last answer, which supplies both the failure
    // message and the port used below.
    ASSERT_TRUE(eventually([&] { return (endpoint = state()["endpoint"])["listening"] == true; }, 20s)) << endpoint;
    const auto model_port = endpoint["port"].get<int>();
    // This port became reserved while the daemon was running, so the route has to look at what
    // listens now and not at a list made at start-up.
    auto model = post("/v1/sites/blog/proxy", {{"port", model_port}});
    EXPECT_EQ(error_of(model), "Port " + std::to_string(model_port) + " is Quenlo's own. Use the port your app listens on.");
    EXPECT_EQ(settings_of("blog").proxy_to, std::nullopt);
}

TEST_F(SiteRoutes, ProcessesAreAddedSwitchedAndRemoved) {
    auto add = [&](const json& body) { return post("/v1/sites/shop/processes", body); };
    auto first = add({{"name", "www.Queue Worker"}, {"command", "sleep 300"}, {"once", true}, {"startOnVisit", true}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body), json({{"ok", true}, {"id", "queue-worker"}}));
    // The same name again is accepted, and its id gets the suffix -2 to stay unique within the
    // site.
    auto second = add({{"name", "www.Queue Worker"}, {"command", "sleep 300"}, {"startOnVisit", true}});
    EXPECT_EQ(json::parse(second.body)["id"], "queue-worker-2");
    // Nothing is left of a blank name, so the id falls back to "process" and the command itself is
    // stored as the name.
    auto blank = add({{"name", " "}, {"command", "exec sleep 300"}});
    ASSERT_EQ(blank.status, 200) << blank.body;
    EXPECT_EQ(json::parse(blank.body)["id"], "process");

    auto processes = settings_of("shop").processes;
    // Ends the test on a wrong count, because the entries are read by index below. They stand in
    // the order in which they were added.
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_TRUE(processes[0].once);
    EXPECT_FALSE(processes[0].start_on_visit);
    EXPECT_TRUE(processes[1].start_on_visit);
    EXPECT_EQ(processes[2].name, "exec sleep 300");
    // The plain process was started before the answer; the others wait.
    EXPECT_TRUE(process_state("shop", "process") == "running" || process_state("shop", "process") == "starting")
        << site_view("shop");
    EXPECT_EQ(process_state("shop", "queue-worker"), "stopped");

    // An action is matched with its letter case. An unknown action or site is a 404, while a known
    // site without the process is a 400.
    struct Refusal {
        std::string path;
        int status;
        std::string error;
    } refusals[] = {
        {"/v1/sites/shop/processes/queue-worker/START", 404, "Unknown action START"},
        {"/v1/sites/shop/processes/nope/start", 400, "shop has no process called nope"},
        {"/v1/sites/nope/processes/x/stop", 404, "There's no site called nope"},
    };
    for (const auto& r : refusals) {
        auto answer = daemon.call("POST", r.path);
        EXPECT_EQ(answer.status, r.status) << r.path << " " << answer.body;
        EXPECT_EQ(error_of(answer), r.error) << r.path;
    }
    // Refused because the two modes contradict each other: a process that runs once is meant to
    // end.
    auto once = post("/v1/sites/shop/processes/queue-worker/keep", {{"enabled", true}});
    EXPECT_EQ(once.status, 400);
    EXPECT_EQ(error_of(once),
              "www.Queue Worker runs once, so it can't keep running. Add it again as a process that keeps running.");
    // A blank name has a fallback, a blank command has none.
    EXPECT_EQ(add({{"name", "x"}, {"command", "  "}}).status, 400);
    EXPECT_EQ(post_typed("/v1/sites/shop/processes/queue-worker-2/visit", "text/plain", "{}").first, 415);

    // Keep switches start-on-visit off; a body left out switches the mode off.
    ASSERT_EQ(post("/v1/sites/shop/processes/queue-worker-2/keep", {{"enabled", true}}).status, 200);
    // Index 1 is queue-worker-2, which was added with start_on_visit on, so the next check sees a
    // real change.
    EXPECT_TRUE(settings_of("shop").processes[1].keep_running);
    EXPECT_FALSE(settings_of("shop").processes[1].start_on_visit);
    // Sends neither a content type nor a body. That is accepted, whereas the wrong type above was
    // refused.
    auto off = post_typed("/v1/sites/shop/processes/queue-worker-2/keep", "", "");
    EXPECT_EQ(off.first, 200) << off.second;
    EXPECT_FALSE(settings_of("shop").processes[1].keep_running);

    // The last of the three was started when it was added, so removal is tried on a running
    // process as well.
    for (const auto* id : {"queue-worker", "queue-worker-2", "process"}) {
        auto removed = daemon.call("POST", std::string("/v1/sites/shop/processes/") + id + "/remove");
        EXPECT_EQ(removed.status, 200) << id << " " << removed.body;
    }
    EXPECT_TRUE(settings_of("shop").processes.empty());
    EXPECT_EQ(site_view("shop")["processes"], json::array());
}

TEST_F(SiteRoutes, SitesArePlacedAndGrouped) {
    // One route serves every move; the body's "to" says where the site goes.
    auto place = [&](const json& body) { return post("/v1/sites/layout/place", body); };
    auto pinned = place({{"site", "shop"}, {"to", "favorites"}});
    ASSERT_EQ(pinned.status, 200) << pinned.body;
    EXPECT_EQ(json::parse(pinned.body), json::parse(R"({"pinnedSites":["shop"],"siteGroups":[],"siteOrder":[]})"));

    // The ungrouped order is written out by name before the first move into it.
    auto ordered = place({{"site", "docs"}, {"to", "ungrouped"}, {"index", 0}});
    // The stored order was empty before. It is filled with the names as shown, then docs moves to
    // place 0, which gives docs, blog, shop. The pinned shop is listed too.
    EXPECT_EQ(json::parse(ordered.body)["siteOrder"], json({"docs", "blog", "shop"}));

    // The spaces around the name are there to be trimmed: the layout below shows it as "Work".
    auto group = post("/v1/site-groups", {{"name", " Work "}, {"sites", {"blog"}}});
    ASSERT_EQ(group.status, 200) << group.body;
    const auto id = json::parse(group.body)["id"].get<std::string>();
    EXPECT_EQ(id.size(), 10u) << id;
    // A group is given as an object with its id, the other places as plain words. A null index
    // puts the site at the end, so shop comes after blog.
    auto grouped = place({{"site", "shop"}, {"to", {{"group", id}}}, {"index", nullptr}});
    ASSERT_EQ(grouped.status, 200) << grouped.body;
    const auto layout = json::parse(grouped.body);
    EXPECT_EQ(layout["pinnedSites"], json::array()) << "moving into a group unpins";
    EXPECT_EQ(layout["siteGroups"], json::parse(R"([{"collapsed":false,"id":")" + id + R"(","name":"Work","sites":["blog","shop"]}])"));
    EXPECT_EQ(state()["preferences"]["siteGroups"][0]["sites"], json({"blog", "shop"}));

    const auto before = read_file(daemon.home() / "config.toml");
    struct Refusal {
        // The JSON library writes keys in alphabetical order, so index comes first in the text
        // sent, although it is listed last here. In {"index":-1 the number ends at column 11; in
        // {"site":"shop","to":"top"} the wrong word ends at column 25.
        json body;
        int status;
        std::string error;
    } refusals[] = {
        {{{"site", "shop"}, {"to", {{"group", "g-none"}}}}, 404,
         "There's no group with the id g-none. Open the Sites screen again to see its groups."},
        {{{"site", "nope"}, {"to", "favorites"}}, 404, "There's no site called nope"},
        {{{"site", "shop"}, {"to", "top"}}, 422,
         "Failed to deserialize the JSON body into the target type: to: unknown variant `top`, expected one of "
         "`favorites`, `ungrouped`, `group` at line 1 column 25"},
        {{{"site", "shop"}, {"to", "favorites"}, {"index", -1}}, 422,
         "Failed to deserialize the JSON body into the target type: index: invalid value: integer `-1`, expected usize "
         "at line 1 column 11"},
    };
    for (const auto& r : refusals) {
        auto answer = place(r.body);
        EXPECT_EQ(answer.status, r.status) << r.body << " " << answer.body;
        EXPECT_EQ(error_of(answer), r.error) << r.body;
    }
    // Names are compared without letter case, and the message shows the existing group's spelling,
    // not the one sent.
    auto twin = post("/v1/site-groups", {{"name", "WORK"}});
    EXPECT_EQ(twin.status, 400);
    EXPECT_EQ(error_of(twin), "There's already a group called Work. Pick another name.");
    EXPECT_EQ(read_file(daemon.home() / "config.toml"), before);

    // Changes just the field it names; the group's sites are still there for the removal that
    // follows.
    auto folded = daemon.call("PATCH", "/v1/site-groups/" + id, R"({"collapsed":true})");
    ASSERT_EQ(folded.status, 200) << folded.body;
    EXPECT_EQ(json::parse(folded.body)["siteGroups"][0]["collapsed"], true);
    auto removed = daemon.call("DELETE", "/v1/site-groups/" + id);
    ASSERT_EQ(removed.status, 200) << removed.body;
    // The sites of a removed group return to the ungrouped list at their old places instead of
    // disappearing with it.
    EXPECT_EQ(json::parse(removed.body)["siteOrder"], json({"docs", "blog", "shop"}));
    EXPECT_EQ(json::parse(removed.body)["siteGroups"], json::array());

    // Letter case is Unicode's, not only ASCII's.
    for (const auto& [first, second] : {std::pair{"Äpfel", "äPFEL"}, std::pair{"ΣΊΣΥΦΟΣ", "σίσυφος"}}) {
        // Lowering ASCII letters alone would leave Ä and Σ as they are. The second pair also ends
        // in ς, the form sigma takes at the end of a word, which has to match the capital Σ as
        // well.
        ASSERT_EQ(post("/v1/site-groups", {{"name", first}}).status, 200) << first;
        auto same = post("/v1/site-groups", {{"name", second}});
        EXPECT_EQ(same.status, 400) << second;
        EXPECT_EQ(error_of(same), fmt::format("There's already a group called {}. Pick another name.", first));
    }
}

TEST_F(SiteRoutes, UnlinkingRemovesTheLinkOrGivesTheFolderItsNameBack) {
    auto linked = post("/v1/link", {{"name", "api"}, {"path", (work.path() / "api").string()}});
    ASSERT_EQ(linked.status, 200) << linked.body;
    // Pinned first, so that unlinking has a pin to clear away.
    ASSERT_EQ(post("/v1/sites/layout/place", {{"site", "api"}, {"to", "favorites"}}).status, 200);

    auto events = daemon.follow_events(30s);
    const auto states_before = state_events(*events);
    auto unlinked = daemon.call("POST", "/v1/sites/api/unlink");
    ASSERT_EQ(unlinked.status, 200) << unlinked.body;
    // Name and domain are null because the folder lies outside the parked one, and no site takes
    // the link's place.
    EXPECT_EQ(unlinked.body, R"({"ok":true,"name":null,"domain":null})");
    EXPECT_TRUE(site_view("api").is_null());
    EXPECT_EQ(state()["preferences"]["pinnedSites"], json::array());
    EXPECT_TRUE(settings_of("api").processes.empty());
    // Waits for one more event than before the unlinking, so open screens learn of it without
    // asking.
    EXPECT_TRUE(eventually([&] { return state_events(*events) > states_before; }, 10s)) << events->out();

    // Neither a link nor a site: nothing to refuse.
    EXPECT_EQ(daemon.call("POST", "/v1/sites/nothing/unlink").body, R"({"ok":true,"name":null,"domain":null})");

    // A renamed parked site is a link that replaces its folder's name; unlinking it gives the name back.
    auto renamed = post("/v1/sites/shop/rename", {{"name", "store"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    auto back = daemon.call("POST", "/v1/sites/store/unlink");
    ASSERT_EQ(back.status, 200) << back.body;
    // The answer names the site that came back, so a caller can move on to it.
    EXPECT_EQ(json::parse(back.body), json({{"ok", true}, {"name", "shop"}, {"domain", "shop.test"}}));
    EXPECT_FALSE(site_view("shop").is_null());
    EXPECT_TRUE(site_view("store").is_null());
}

TEST_F(SiteRoutes, AShareThatCantStartFailsWithItsReasonAndUnsharingNeverFails) {
    auto missing = daemon.call("POST", "/v1/sites/nope/share");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_of(missing), "There's no site called nope");
    // Without the tunnel program and without downloads the share fails, and says why.
    auto share = daemon.call("POST", "/v1/sites/shop/share");
    EXPECT_EQ(share.status, 500);
    // Checks just the beginning, since the reason that follows depends on why the download failed.
    EXPECT_TRUE(error_of(share).starts_with("Couldn't install cloudflared: ")) << share.body;
    EXPECT_EQ(site_view("shop")["share"]["state"], "failed");
    // The state record keeps the same text as the answer, so a screen opened later can still show
    // why the share failed.
    EXPECT_EQ(site_view("shop")["share"]["error"], error_of(share));
    // Covers a share that failed and a site that doesn't exist. Both get the same plain success,
    // so a caller needn't check first.
    for (const auto* name : {"shop", "nope"}) {
        auto unshared = daemon.call("POST", std::string("/v1/sites/") + name + "/unshare");
        EXPECT_EQ(unshared.status, 200) << name;
        EXPECT_EQ(unshared.body, R"({"ok":true})");
    }
}

TEST_F(SiteRoutes, TheOverviewReadsItsQuery) {
    // The parameter may be left out, and an unknown one such as t is ignored instead of refused.
    for (const auto* query : {"", "?quick=true", "?quick=false&t=12"}) {
        EXPECT_EQ(daemon.call("GET", std::string("/v1/sites/shop/overview") + query).status, 200) << query;
    }
    // Only the words true and false are taken, so 1 is a fault in the query and a 400. An unknown
    // site with a valid query is a 404.
    auto bad = daemon.call("GET", "/v1/sites/shop/overview?quick=1");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(error_of(bad), "Failed to deserialize query string: provided string was not `true` or `false`");
    EXPECT_EQ(daemon.call("GET", "/v1/sites/nope/overview?quick=true").status, 404);
}

} // namespace
} // namespace wyvel::e2e
