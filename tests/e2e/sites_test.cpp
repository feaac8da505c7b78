// Sites added through the API, as the app and the command line add them: parked folders, linked
// folders, and folders that change under a parked folder while the daemon runs.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

using testing::read_file;
using testing::write_file;

// A failed call gives an empty array instead of a test failure, so wait_for_sites can simply try
// again. The result is a copy and outlives the parsed document it came from.
json state_sites(const TestDaemon& d) {
    auto answer = d.call("GET", "/v1/state");
    if (answer.status != 200) return json::array();
    return json::parse(answer.body)["sites"];
}

// Keeps the order of the state, which the tests compare along with the ids.
std::vector<std::string> site_ids(const json& sites) {
    std::vector<std::string> ids;
    for (const auto& s : sites) ids.push_back(s["id"]);
    return ids;
}

// Points into `sites`, so the result is valid only while that value lives and isn't changed; null
// when the id isn't there. Callers that dereference it directly have asserted the list of ids
// first.
const json* site_of(const json& sites, const std::string& id) {
    for (const auto& s : sites) {
        if (s["id"] == id) return &s;
    }
    return nullptr;
}

// Every test gets its own folder and its own daemon, started without configuration, so the sites a
// test sees are those it added itself.
class Sites : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.healthy()); }

    // Polls the state until `ids` are its sites; the watcher looks every 3 s.
    bool wait_for_sites(const std::vector<std::string>& ids) {
        // 150 tries with 100 ms between them give at least 15 s, about five rounds of the watcher.
        for (int i = 0; i < 150; ++i) {
            // Order counts: waiting for {"shop", "blog"} would run out of tries when the state
            // lists blog first.
            if (site_ids(state_sites(daemon)) == ids) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Gives the path as a JSON string, quotes and escapes included, ready to be spliced into a
    // request body. Adding quotes around it again would break the body.
    std::string quoted(const fs::path& p) { return json(p.string()).dump(); }

    // Outlives the daemon, because members are destroyed in reverse order.
    TempFolder work;
    TestDaemon daemon;
};

TEST_F(Sites, ParkedFoldersBecomeSitesWithTheirFrameworks) {
    const auto parked = work.path() / "parked";
    write_file(parked / "blog" / "artisan", "#!/usr/bin/env php\n<?php\n");
    write_file(parked / "blog" / "public" / "index.php", "<?php echo 'blog';\n");
    write_file(parked / "shop" / "index.html", "<p>shop</p>\n");
    // There is no lock file beside it, and the command expected below is npm's.
    write_file(parked / "app" / "package.json", R"({"name": "app", "scripts": {"dev": "vite"}})");

    auto parked_answer = daemon.call("POST", "/v1/park", R"({"path": )" + quoted(parked) + "}");
    ASSERT_EQ(parked_answer.status, 200) << parked_answer.body;
    EXPECT_EQ(parked_answer.body, R"({"ok":true})");

    const auto sites = state_sites(daemon);
    // The ids come in alphabetical order, not in the order the folders were written. This has to
    // be an ASSERT, since the site_of results below are dereferenced without a check.
    ASSERT_EQ(site_ids(sites), (std::vector<std::string>{"app", "blog", "shop"})) << sites.dump(2);

    const auto& blog = *site_of(sites, "blog");
    EXPECT_EQ(blog["domain"], "blog.test");
    EXPECT_EQ(blog["path"], (parked / "blog").string());
    EXPECT_EQ(blog["kind"], "php");
    EXPECT_EQ(blog["framework"], "Laravel");
    EXPECT_EQ(blog["runtime"]["name"], "PHP");
    EXPECT_EQ(blog["server"], "php-cgi");
    EXPECT_EQ(blog["servedFolder"], "public");
    EXPECT_EQ(blog["source"], "parked");
    EXPECT_EQ(blog["aliases"], json::array({"blog.test"}));

    const auto& shop = *site_of(sites, "shop");
    EXPECT_EQ(shop["domain"], "shop.test");
    EXPECT_EQ(shop["kind"], "static");
    // The page lies in the site's own folder, so the server reads "folder" and the served folder
    // is "."; the blog is served from its "public".
    EXPECT_EQ(shop["server"], "folder");
    EXPECT_EQ(shop["servedFolder"], ".");
    EXPECT_FALSE(shop.contains("runtime"));
    EXPECT_EQ(shop["state"], "running");

    const auto& app = *site_of(sites, "app");
    EXPECT_EQ(app["domain"], "app.test");
    EXPECT_EQ(app["kind"], "command");
    EXPECT_EQ(app["runtime"]["name"], "Node");
    EXPECT_EQ(app["server"], "npm run dev");
    // A site run by its own command has no folder for the daemon to serve.
    EXPECT_FALSE(app.contains("servedFolder"));

    // Read again in full because state_sites returns only the sites.
    const auto state = json::parse(daemon.call("GET", "/v1/state").body);
    EXPECT_EQ(state["parkedPaths"], json::array({parked.string()}));
    // The daemon also writes the domains into a PHP file; the search text is one whole entry line,
    // with its indent, quotes and comma.
    const auto text = read_file(daemon.home() / "generated" / "php" / "wyvel-hosts.php");
    EXPECT_NE(text.find("    'blog.test',\n"), std::string::npos) << text;
}

// Changes folders on disk without telling the daemon, then checks both ways of learning about it:
// reading the state and following the event stream.
TEST_F(Sites, FoldersAddedOrRemovedUnderAParkedFolderChangeTheSites) {
    const auto parked = work.path() / "parked";
    write_file(parked / "shop" / "index.html", "<p>shop</p>\n");
    ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": )" + quoted(parked) + "}").status, 200);
    ASSERT_TRUE(wait_for_sites({"shop"})) << daemon.call("GET", "/v1/state").body;

    auto events = daemon.follow_events(30s);
    // Counts the state events in all the output received so far, so a later call can only give the
    // same number or a higher one.
    auto count_states = [&events] {
        const auto out = events->out();
        std::size_t n = 0;
        for (auto at = out.find("event: state"); at != std::string::npos; at = out.find("event: state", at + 1)) ++n;
        return n;
    };
    // The stream may already hold events by now, so the test asks for growth and not for a fixed
    // number.
    const auto before = count_states();

    write_file(parked / "blog" / "index.html", "<p>blog</p>\n");
    ASSERT_TRUE(wait_for_sites({"blog", "shop"})) << site_ids(state_sites(daemon)).size();
    // An event can reach the follower later than the state shows the site. This waits up to about
    // 5 s and stops at the first new one.
    for (int i = 0; i < 50 && count_states() == before; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GT(count_states(), before) << events->out();

    fs::remove_all(parked / "shop");
    EXPECT_TRUE(wait_for_sites({"blog"}));

    // Forgetting the folder takes its sites away at once.
    auto forgotten = daemon.call("POST", "/v1/forget", R"({"path": )" + quoted(parked) + "}");
    EXPECT_EQ(forgotten.status, 200) << forgotten.body;
    // One read without polling: blog's folder is still on disk, yet its site must already be gone.
    EXPECT_TRUE(state_sites(daemon).empty());
}

// Covers the name a link ends up with, then the requests that must be refused, each with the
// message a user would read.
TEST_F(Sites, LinkingNamesTheSiteAndRefusesAClash) {
    const auto shop = work.path() / "shop";
    const auto other = work.path() / "other";
    write_file(shop / "index.html", "shop");
    write_file(other / "index.html", "other");

    auto linked = daemon.call("POST", "/v1/link", R"({"name": "www.My Shop", "path": )" + quoted(shop) + "}");
    ASSERT_EQ(linked.status, 200) << linked.body;
    EXPECT_EQ(linked.body, R"({"domain":"my-shop.test","name":"my-shop","ok":true,"secure":false,"url":"http://my-shop.test:)" +
                               std::to_string(daemon.http_port()) + R"("})");
    const auto sites = state_sites(daemon);
    ASSERT_EQ(site_ids(sites), std::vector<std::string>{"my-shop"});
    EXPECT_EQ((*site_of(sites, "my-shop"))["source"], "linked");

    // The folder is a different one, so the name alone causes the clash.
    auto clash = daemon.call("POST", "/v1/link", R"({"name": "my-shop", "path": )" + quoted(other) + "}");
    EXPECT_EQ(clash.status, 400);
    EXPECT_EQ(clash.body, R"({"error":"Another site already uses my-shop.test. Pick another name."})");

    // Nothing in this name can be used, and the message repeats it as it was sent.
    auto bad_name = daemon.call("POST", "/v1/link", R"({"name": "...", "path": )" + quoted(other) + "}");
    EXPECT_EQ(bad_name.status, 400);
    EXPECT_EQ(bad_name.body, R"({"error":"... can't be used as a site name"})");

    auto not_folder = daemon.call("POST", "/v1/park", R"({"path": )" + quoted(work.path() / "nope") + "}");
    EXPECT_EQ(not_folder.status, 400);
    EXPECT_EQ(json::parse(not_folder.body)["error"], (work.path() / "nope").string() + " isn't a folder");

    // The body reader refuses a body without the required member before the handler runs.
    EXPECT_EQ(daemon.call("POST", "/v1/link", R"({"name": "x"})").status, 422);
}

// Sends paths the system can't take through each call that accepts one, and a NUL in a URL as
// well. Being refused isn't enough: the configuration and the list of sites must also stay as they
// were.
TEST_F(Sites, PathTextTheSystemCantTakeIsRefusedAndNothingSaved) {
    write_file(work.path() / "shop" / "index.html", "shop");
    // The system would see only "/tmp" of the first: a different folder than the one sent.
    const std::string nul_path = R"("/tmp\u0000x")";
    // "/tmp/" and 5000 letters make 5005 bytes, well over the limit of 4095.
    const std::string long_path = quoted(fs::path("/tmp") / std::string(5000, 'a'));
    // One request and a piece of text its error has to contain.
    struct Case {
        std::string method, path, body, error;
    };
    const Case cases[] = {
        {"POST", "/v1/park", R"({"path": )" + nul_path + "}", "holds a NUL character"},
        {"POST", "/v1/forget", R"({"path": )" + nul_path + "}", "holds a NUL character"},
        {"POST", "/v1/link", R"({"name": "shop", "path": )" + nul_path + "}", "holds a NUL character"},
        {"POST", "/v1/park", R"({"path": )" + long_path + "}", "is longer than 4095 bytes"},
        {"POST", "/v1/services/redis%00x/start", "", "Invalid URL"},
    };
    // All cases share the same two checks, so each message carries the path and body that tell
    // which case failed.
    for (const auto& c : cases) {
        auto answer = daemon.call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, 400) << c.path << " " << c.body << "\n" << answer.body;
        EXPECT_NE(answer.body.find(c.error), std::string::npos) << c.path << " " << c.body << "\n" << answer.body;
    }
    const auto text = testing::read_file(daemon.home() / "config.toml");
    // Both bad paths start with "/tmp", so this one search covers the long path and the part of
    // the other before its NUL.
    EXPECT_EQ(text.find("/tmp"), std::string::npos) << text;
    EXPECT_TRUE(state_sites(daemon).empty());
}

} // namespace
} // namespace wyvel::e2e
