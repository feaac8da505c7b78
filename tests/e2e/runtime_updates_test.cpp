// The runtime update check against stand-in publishers: Node's release index, the Go download
// feed and Quenlo's builds list, for lines laid out on disk as their installers leave them.
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
namespace fixture = wyvel::testing;

// std::ofstream doesn't create missing folders, so the parents are made first. Binary mode keeps
// the text's bytes as given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RuntimeUpdates, EachInstalledLineGetsAnUpdateOrItsOwnError) {
    TempFolder work;
    const auto home = work.path() / "home";
    const auto runtimes = home / "runtimes";
    // The program file is empty and can't report a version, so 22.11.0 can only come from the name
    // of the unpacked folder.
    write(runtimes / "node" / "22" / "node-v22.11.0-linux-x64" / "bin" / "node", "");
    write(runtimes / "node" / "24" / "node-v24.1.0-linux-x64" / "bin" / "node", "");
    write(runtimes / "go" / "1.26" / "go" / "VERSION", "go1.26.0\ntime 2026\n");
    write(runtimes / "go" / "1.25" / "go" / "VERSION", "go1.25.1\n");
    write(runtimes / "ruby" / "3.4" / "VERSION", "3.4.1\n");
    write(runtimes / "ruby" / "3.3" / "VERSION", "3.3.5\n");

    fixture::Publisher publisher;
    // Node 24 already has the 24.1.0 listed here and gets no entry. For Node 22, 22.12.0 is newer
    // than the installed 22.11.0, which makes it the one update in the report.
    publisher.route("/dist/index.json", fixture::ok_reply(R"([{"version":"v24.1.0"},{"version":"v22.12.0"}])"));
    // The feed carries 1.25.1 alone. Go 1.25 is therefore current, while Go 1.26 has nothing to be
    // compared with and ends up among the errors.
    const json feed = json::array({
        {{"version", "go1.25.1"}, {"stable", true},
         {"files", json::array({{{"filename", "go1.25.1.linux-amd64.tar.gz"}, {"os", "linux"}, {"arch", "amd64"},
                                 {"kind", "archive"}, {"sha256", std::string(64, 'a')}}})}},
    });
    publisher.route("/dl/?mode=json&include=all", fixture::ok_reply(feed.dump()));
    publisher.route("/builds/manifest.json", fixture::status_reply(404));
    // One local server plays all three publishers, and the request path alone tells them apart.
    // The file has to be written before the daemon starts, as its environment names it.
    json overrides{{"origins", {{"node", publisher.origin()}, {"go", publisher.origin()}, {"quenlo", publisher.origin()}}}};
    std::ofstream(work.path() / "publishers.json") << overrides.dump();

    TestDaemon daemon({.home = home, .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()}}});
    ASSERT_TRUE(daemon.healthy());
    auto checked = daemon.call("POST", "/v1/runtimes/updates");
    ASSERT_EQ(checked.status, 200) << checked.body;
    const auto report = json::parse(checked.body);
    EXPECT_EQ(report["updates"],
              json::parse(R"([{"name":"Node","version":"22","installed":"22.11.0","latest":"22.12.0","rebuilt":false}])"));
    // Three lines fail but two errors come back: Go 1.26 has its own, and Ruby 3.4 and 3.3 share
    // one because they depend on the same builds list.
    ASSERT_EQ(report["errors"].size(), 2u) << report.dump();
    EXPECT_EQ(report["errors"][0], "Go 1.26: Go 1.26 isn't published");
    EXPECT_TRUE(report["errors"][1].get<std::string>().starts_with("Ruby: ")) << report.dump();
    // One index read per installed Node major; one builds list for both Ruby lines.
    EXPECT_EQ(publisher.requests_for("/dist/index.json").size(), 2u);
    EXPECT_EQ(publisher.requests_for("/builds/manifest.json").size(), 1u);

    struct Refusal {
        std::string path;
        int status;
        std::string error;
    };
    // Runtime names are matched by case, so node is refused where Node is known. %2E%2E decodes to
    // "..", which must be turned down as a line that isn't installed and not be followed as a
    // path.
    const Refusal refusals[] = {
        {"/v1/runtimes/Python/3.12/update", 400, "Quenlo doesn't check Python for updates"},
        {"/v1/runtimes/node/22/update", 400, "Quenlo doesn't check node for updates"},
        {"/v1/runtimes/Node/20/update", 400, "Node 20 isn't installed"},
        {"/v1/runtimes/Go/%2E%2E/update", 400, "Go .. isn't installed"},
        {"/v1/runtimes/PHP/8.4/update", 500, "PHP 8.4 isn't installed"},
    };
    for (const auto& r : refusals) {
        auto answer = daemon.call("POST", r.path);
        EXPECT_EQ(answer.status, r.status) << r.path << answer.body;
        EXPECT_EQ(json::parse(answer.body)["error"], r.error) << r.path;
    }
    // Joined onto the go folder, ".." would mean the whole runtimes folder. This file still being
    // there shows that the refused request removed nothing.
    EXPECT_TRUE(fs::exists(runtimes / "go" / "1.26" / "go" / "VERSION"));

    // Node 22.12.0 can't be downloaded: the answer says why and 22.11.0 is back in its folder.
    auto failed = daemon.call("POST", "/v1/runtimes/Node/22/update");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_NE(json::parse(failed.body)["error"].get<std::string>().find("download failed"), std::string::npos)
        << failed.body;
    EXPECT_TRUE(fs::exists(runtimes / "node" / "22" / "node-v22.11.0-linux-x64" / "bin" / "node"));
    // The folder set aside during the update must not stay beside the restored line.
    EXPECT_FALSE(fs::exists(runtimes / "node" / "22.previous"));
    // A failed update doesn't use up the finding: 22.11.0 is still what is installed, so the one
    // update is still reported.
    EXPECT_EQ(json::parse(daemon.call("GET", "/v1/runtimes/updates").body)["updates"].size(), 1u);
}

} // namespace
} // namespace wyvel::e2e
