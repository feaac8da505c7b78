// Node lines installed through the API from a stand-in publisher over HTTPS: the release index,
// the published checksums, the signed builds list, the installed program run for real and the
// state record that shows it.
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using wyvel::testing::ok_reply;

// The line of a packaged runtime as this machine's dpkg reports it, or nothing.
std::optional<std::string> packaged_line(const std::string& package, int parts) {
    // For an installed package the output reads like "install ok installed 2:1.19~1". An unknown
    // package prints nothing on standard output, and its error text is dropped. The name goes into
    // the shell command unquoted, so pass plain package names.
    auto version = wyvel::testing::shell("dpkg-query -W -f='${Status} ${Version}' " + package + " 2>/dev/null");
    constexpr std::string_view installed = "install ok installed ";
    // A package that was removed but left its settings behind still has a version, with a status
    // other than "install ok installed". The prefix test turns it away.
    if (!version.starts_with(installed)) return std::nullopt;
    version = version.substr(installed.size());
    // Debian versions may start with an epoch and a colon. "2:1.19~1" becomes "1.19~1"; without
    // this step the line would start with the epoch.
    if (auto colon = version.find(':'); colon != std::string::npos) version = version.substr(colon + 1);
    std::string line;
    // Each turn takes the leading digits and skips the one separator after them. "1.19~1" with two
    // parts gives "1", then "19", so the line is "1.19"; "18.19.0" with one part gives "18".
    for (int i = 0; i < parts; ++i) {
        auto end = version.find_first_not_of("0123456789");
        // A part that starts with something other than a digit gives no line at all, so callers
        // never compare against a shortened one.
        if (end == 0) return std::nullopt;
        line += (i ? "." : "") + version.substr(0, end);
        version = end == std::string::npos ? "" : version.substr(end + 1);
    }
    return line;
}

// Sets up a local HTTPS publisher with its own certificate authority and signing key, and a file
// that points the daemon at it. SetUp leaves the daemon stopped: each test first sets the routes
// it needs and then calls start_daemon().
class Runtimes : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so no test meets the empty
        // publisher_.
        if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        const auto kit = work_.path();
        ca_ = wyvel::testing::make_test_ca(kit / "ca");
        // The publisher can't exist before its TLS identity, which make_test_ca has just made.
        // That is why the member is an optional filled here.
        publisher_.emplace(ca_.identity);
        key_ = wyvel::testing::make_minisign_key(kit / "keys");

        const auto archive = kit / "node-v22.12.0-linux-x64.tar.gz";
        // The packed node is a shell script that prints its version, with mode 0755 so that it can
        // be executed once unpacked. The tests can then run what was installed without a real Node
        // build.
        wyvel::testing::write_python_archive(
            archive, wyvel::testing::ArchiveFormat::tar_gz,
            {{"node-v22.12.0-linux-x64/bin/node", "#!/bin/sh\necho v22.12.0\n", wyvel::testing::EntryType::file, 0755}});
        // Taken from the very bytes the publisher serves. One test lists this digest as the right
        // one, another expects it as the computed half of a mismatch message.
        digest_ = wyvel::testing::sha256sum(archive);
        tarball_url_ = publisher_->origin() + "/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz";
        publisher_->route("/dist/index.json", ok_reply(R"([{"version":"v24.1.0"},{"version":"v22.12.0"},{"version":"v20.18.1"}])"));
        publisher_->route("/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz", ok_reply(wyvel::testing::file_bytes(archive)));

        // Besides the origins, the daemon is given the public half of the test key and the test
        // authority's bundle. Without them it would have no ground to accept this publisher's
        // signature or its certificate.
        json overrides{{"origins", {{"node", publisher_->origin()}, {"go", publisher_->origin()}, {"quenlo", publisher_->origin()}}},
                       {"buildsKey", key_.public_b64},
                       {"extraCa", ca_.bundle.string()}};
        std::ofstream(kit / "publishers.json") << overrides.dump();
    }

    void serve_builds_list(const std::string& digest) {
        json list{{"version", 1},
                  {"builds", json::array({{{"name", "node"}, {"version", "22.12.0"}, {"os", "linux"}, {"arch", "x86_64"},
                                            {"files", json::array({{{"url", tarball_url_}, {"sha256", digest}, {"size", 1}}})}}})}};
        // The list is turned into text once, and that same string is both served and signed. A
        // signature covers exact bytes, so building the text twice would risk signing something
        // other than what is sent.
        const auto text = list.dump();
        publisher_->route("/builds/manifest.json", ok_reply(text));
        publisher_->route("/builds/manifest.json.sig", ok_reply(wyvel::testing::minisign_signature(work_.path(), key_, text)));
    }

    void start_daemon() {
        daemon_.emplace(DaemonOptions{.env = {{"WYVEL_PUBLISHERS", (work_.path() / "publishers.json").string()}}});
        ASSERT_TRUE(daemon_->healthy());
    }

    // Asks for a fresh state on every call, so it can be used before and after an install. When no
    // entry matches, the result is a null json; its "installed" equals neither true nor false, so
    // the callers' expectations fail instead of passing by accident.
    json node_entry(const std::string& line) {
        auto state = daemon_->call("GET", "/v1/state");
        EXPECT_EQ(state.status, 200);
        // auto makes a copy here. The parsed document is a temporary that is gone at the end of
        // this statement, so a reference into it would dangle in the loop below.
        const auto runtimes = json::parse(state.body)["runtimes"];
        if (runtimes.empty()) ADD_FAILURE() << state.body.substr(0, 400);
        for (const auto& entry : runtimes)
            if (entry["name"] == "Node" && entry["version"] == line) return entry;
        return json();
    }

    // Members are destroyed in reverse order. With daemon_ last, the daemon goes first, while the
    // publisher and the work folder it was pointed at still exist.
    TempFolder work_;
    wyvel::testing::TestCa ca_;
    std::optional<wyvel::testing::Publisher> publisher_;
    wyvel::testing::MinisignKey key_;
    std::string digest_, tarball_url_;
    std::optional<TestDaemon> daemon_;
};

TEST_F(Runtimes, Node22InstallsFromTheListedDigestAndRuns) {
    // A packaged Node 22 is linked rather than downloaded.
    if (packaged_line("nodejs", 1) == "22") GTEST_SKIP() << "this system packages Node 22";
    serve_builds_list(digest_);
    start_daemon();
    EXPECT_EQ(node_entry("22")["installed"], false);

    // Two requests at once: the second waits for the first and finds the line installed.
    Answer answer, second;
    // The thread only stores its answer, and second is read after join(), so the two requests
    // overlap but the assertions run on the test's own thread without a race.
    std::thread other([&] { second = daemon_->call("POST", "/v1/runtimes/Node/22/install"); });
    answer = daemon_->call("POST", "/v1/runtimes/Node/22/install");
    other.join();
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(second.status, 200) << second.body;
    // Two successful installs and a single archive request: the second caller was served by the
    // first one's work and didn't download again.
    EXPECT_EQ(publisher_->requests_for("/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz").size(), 1u);
    const auto bin = daemon_->home() / "runtimes" / "node" / "22" / "node-v22.12.0-linux-x64" / "bin";
    Child node({{(bin / "node").string(), "--version"}, {}});
    ASSERT_EQ(node.wait(10s), 0);
    EXPECT_EQ(node.out(), "v22.12.0\n");

    auto entry = node_entry("22");
    EXPECT_EQ(entry["installed"], true);
    EXPECT_EQ(entry["exact"], "22.12.0");
    EXPECT_FALSE(entry.contains("progress"));

    // The builds list named the digest, so the publisher's listing wasn't asked; our user agent went everywhere.
    EXPECT_TRUE(publisher_->requests_for("/dist/v22.12.0/SHASUMS256.txt").empty());
    for (const auto& seen : publisher_->requests()) EXPECT_TRUE(seen.user_agent.starts_with("Quenlo/")) << seen.target;

    // The route takes a line such as 22, not an exact version, and it matches the runtime's name
    // by case. Both refusals come after the install, so they hold for a line that is present.
    auto refused = daemon_->call("POST", "/v1/runtimes/Node/22.12.0/install");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"], "Node 22.12.0 isn't offered");
    auto unknown = daemon_->call("POST", "/v1/runtimes/node/22/install");
    EXPECT_EQ(json::parse(unknown.body)["error"], "Unknown runtime node");
}

TEST_F(Runtimes, WrongListedDigestRefusesAndLeavesNoFolder) {
    // With no builds list to name a digest, the install turns to the publisher's own
    // SHASUMS256.txt. That one lists 64 times the letter c, which can't match the archive.
    publisher_->route("/builds/manifest.json", wyvel::testing::status_reply(404));
    publisher_->route("/dist/v22.12.0/SHASUMS256.txt",
                      ok_reply(std::string(64, 'c') + "  node-v22.12.0-linux-x64.tar.gz\n"));
    start_daemon();
    auto answer = daemon_->call("POST", "/v1/runtimes/Node/22/install");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(json::parse(answer.body)["error"],
              "checksum mismatch for " + tarball_url_ + ": expected " + std::string(64, 'c') + ", got " + digest_);
    // The check has to come before anything stays under runtimes, as a leftover folder could be
    // taken for an installed line by the state.
    EXPECT_FALSE(fs::exists(daemon_->home() / "runtimes" / "node" / "22"));
    EXPECT_EQ(node_entry("22")["installed"], false);
}

// Does for any runtime and any daemon what the fixture's node_entry does for Node, so tests
// without the fixture can use it too. The entry is returned as a copy, or as a null json when the
// name and line aren't listed.
json runtime_entry(TestDaemon& daemon, const std::string& name, const std::string& line) {
    // Named: a range-for over a member of the parsed temporary would read freed memory.
    const auto state = json::parse(daemon.call("GET", "/v1/state").body);
    for (const auto& entry : state["runtimes"])
        if (entry["name"] == name && entry["version"] == line) return entry;
    return json();
}

// Services are looked up by id alone, with no version in the match, so an answer for redis covers
// whichever of its lines is installed.
json service_entry(TestDaemon& daemon, const std::string& id) {
    const auto state = json::parse(daemon.call("GET", "/v1/state").body);
    for (const auto& entry : state["services"])
        if (entry["id"] == id) return entry;
    return json();
}

// A Go line comes from the publisher's feed through the route, runs, and shows in the state; a line
// the feed doesn't carry is refused with its sentence and leaves nothing behind.
TEST_F(Runtimes, GoLineInstallsFromTheFeedAndRuns) {
    // The file name carries the full 1.25.3 while the request below asks for 1.25. The daemon has
    // to get from the line to the release through the feed.
    const std::string name = "go1.25.3.linux-amd64.tar.gz";
    const auto archive = work_.path() / name;
    wyvel::testing::write_python_archive(
        archive, wyvel::testing::ArchiveFormat::tar_gz,
        {{"go/bin/go", "#!/bin/sh\necho go1.25.3\n", wyvel::testing::EntryType::file, 0755},
         {"go/VERSION", "go1.25.3\ntime x\n", wyvel::testing::EntryType::file, 0644}});
    // The path ends in the same file name that the feed lists below. If the two differed, the
    // download would find no route.
    publisher_->route("/dl/" + name, ok_reply(wyvel::testing::file_bytes(archive)));
    publisher_->route("/dl/?mode=json&include=all",
                      ok_reply(json::array({{{"version", "go1.25.3"},
                                             {"stable", true},
                                             {"files", json::array({{{"os", "linux"},
                                                                     {"arch", "amd64"},
                                                                     {"kind", "archive"},
                                                                     {"filename", name},
                                                                     {"sha256", wyvel::testing::sha256sum(archive)}}})}}})
                                   .dump()));
    start_daemon();
    auto go_entry = [&](const std::string& line) { return runtime_entry(*daemon_, "Go", line); };
    // Checked with ASSERT because a line missing from the state would give null here, and the
    // later "installed" check would then prove nothing about a change.
    ASSERT_EQ(go_entry("1.25")["installed"], false);

    auto answer = daemon_->call("POST", "/v1/runtimes/Go/1.25/install");
    ASSERT_EQ(answer.status, 200) << answer.body;
    Child go({{(daemon_->home() / "runtimes" / "go" / "1.25" / "go" / "bin" / "go").string(), "version"}, {}});
    ASSERT_EQ(go.wait(10s), 0) << go.err();
    EXPECT_EQ(go.out(), "go1.25.3\n");
    const auto entry = go_entry("1.25");
    EXPECT_EQ(entry["installed"], true) << entry.dump();
    // The packed VERSION file holds "go1.25.3" and a second line. The exact version must come out
    // without the "go" prefix and without that second line.
    EXPECT_EQ(entry["exact"], "1.25.3") << entry.dump();
    EXPECT_FALSE(entry.contains("progress")) << entry.dump();
    // The archive is only a means: once unpacked, it must not stay beside the go folder.
    EXPECT_FALSE(fs::exists(daemon_->home() / "runtimes" / "go" / "1.25" / name));

    // The feed holds 1.25.3 and nothing else, so 1.27 can't be resolved. The refusal must leave
    // neither a folder nor a progress record; the last check also holds if the state doesn't list
    // 1.27 at all.
    auto missing = daemon_->call("POST", "/v1/runtimes/Go/1.27/install");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(json::parse(missing.body)["error"], "Go 1.27 isn't published");
    EXPECT_FALSE(fs::exists(daemon_->home() / "runtimes" / "go" / "1.27"));
    EXPECT_FALSE(go_entry("1.27").contains("progress"));
}

// The state keeps what it read of the programs' folders between answers; a program put in place
// or taken away by hand, step by step as an unpacking does, shows in the very next answer.
TEST(ProgramFolders, ProgramsPutInPlaceOrRemovedByHandShowInTheNextState) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    const auto go = daemon.home() / "runtimes" / "go" / "1.26";
    const auto redis = daemon.home() / "services" / "redis" / "7.0";
    // Lies outside both runtimes and services, as a packaged program would, so a change to it
    // touches neither of the folders the state looks through.
    const auto packaged = daemon.home() / "elsewhere";
    // These first reads also let the daemon keep what it saw before anything changed. Without
    // them, the first step could pass on a first look at the disk.
    ASSERT_EQ(runtime_entry(daemon, "Go", "1.26")["installed"], false);
    ASSERT_EQ(service_entry(daemon, "redis")["installed"], false);

    // One change on disk and what the state must say right after it. The steps build on each other
    // and on one running daemon, so their order matters.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool go_installed;
        bool redis_installed;
    };
    const Step steps[] = {
        {"the folders made", [&] { fs::create_directories(go / "go" / "bin"); fs::create_directories(redis / "redis-7.0.15"); },
         false, false},
        {"the programs written",
         [&] {
             // Folders alone didn't count in the step before; now the program files appear inside
             // them. The folders themselves were already there, so the change lies deeper than the
             // line's own folder.
             wyvel::testing::write_file(go / "go" / "VERSION", "go1.26.2\ntime 2026-01-01\n");
             wyvel::testing::write_file(go / "go" / "bin" / "go", "#!/bin/sh\n");
             wyvel::testing::write_file(redis / "redis-7.0.15" / "bin" / "redis-server", "#!/bin/sh\n");
         },
         true, true},
        {"a program replaced by a link to a packaged one",
         [&] {
             // The versioned folder gives way to a bin folder directly under the line, holding a
             // link. Both layouts must count as installed. The next step deletes just the link's
             // target, so the link stays but leads nowhere and the service must stop counting.
             wyvel::testing::write_file(packaged / "redis-server", "#!/bin/sh\n");
             fs::remove_all(redis / "redis-7.0.15");
             fs::create_directories(redis / "bin");
             fs::create_symlink(packaged / "redis-server", redis / "bin" / "redis-server");
         },
         true, true},
        {"the packaged program removed", [&] { fs::remove(packaged / "redis-server"); }, true, false},
        {"the line removed", [&] { fs::remove_all(go); }, false, false},
    };
    for (const auto& step : steps) {
        step.change();
        auto line = runtime_entry(daemon, "Go", "1.26");
        EXPECT_EQ(line["installed"], step.go_installed) << step.what << ": " << line.dump();
        // value() turns an absent "exact" into an empty string, so one comparison covers both a
        // line with a version and one that has none.
        EXPECT_EQ(line.value("exact", ""), step.go_installed ? "1.26.2" : "") << step.what;
        EXPECT_EQ(service_entry(daemon, "redis")["installed"], step.redis_installed) << step.what;
        // Asked again with nothing changed, the kept reads give the same.
        EXPECT_EQ(runtime_entry(daemon, "Go", "1.26"), line) << step.what;
    }
}

TEST(PackagedRuntimes, SystemLinesInstallByLinkingAndReachThePinnedSitesPath) {
    // Node lines are named by the major alone, the other three by major and minor, hence one part
    // here and two below.
    const auto node = packaged_line("nodejs", 1);
    const auto go = packaged_line("golang-go", 2);
    const auto ruby = packaged_line("ruby", 2);
    const auto python = packaged_line("python3", 2);
    if (!node || !go || !ruby || !python) GTEST_SKIP() << "Debian's nodejs, golang-go, ruby and python3 are needed";

    TempFolder work;
    const auto web = work.path() / "web";
    const auto api = work.path() / "api";
    wyvel::testing::write_file(web / "index.html", "<p>hi</p>\n");
    wyvel::testing::write_file(api / "go.mod", "module api\n\ngo 1.19\n");
    wyvel::testing::write_file(api / "main.go", "package main\nfunc main() {}\n");
    // The links give the two folders their site names, and the tables below pin them: web to a
    // Node line through node_version, api to a Go line through runtime_version. The lines are
    // whatever this system packages.
    const std::string config = "php_version = \"8.2\"\n"
                               "[[links]]\nname = \"web\"\npath = \"" + web.string() + "\"\n"
                               "[[links]]\nname = \"api\"\npath = \"" + api.string() + "\"\n"
                               "[sites.web]\nnode_version = \"" + *node + "\"\n"
                               "[sites.api]\nruntime_version = \"" + *go + "\"\n";
    TestDaemon daemon(DaemonOptions{.config = config});
    ASSERT_TRUE(daemon.healthy());

    // The packaged lines are read just after start; the state then offers each, not yet installed.
    json entry;
    // Tries up to 100 times with 100 ms between, so about ten seconds at most, and stops at the
    // first entry that has "system". The assertion after the loop reports the case where it never
    // came.
    for (int i = 0; i < 100 && !entry.contains("system"); ++i) {
        entry = runtime_entry(daemon, "Go", *go);
        if (!entry.contains("system")) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(entry["system"], true) << entry.dump();
    EXPECT_EQ(entry["installed"], false);
    // Go was checked by the loop above. The first pair is spelled out because it fixes the element
    // type for the braces that follow.
    for (auto [name, line] : {std::pair{"Node", *node}, {"Ruby", *ruby}, {"Python", *python}})
        EXPECT_EQ(runtime_entry(daemon, name, line)["system"], true) << name << " " << line;

    // Node is left out on purpose of this loop: it has to be still unlinked when the web site
    // first asks for it further down.
    for (auto [name, line] : {std::pair{"Go", *go}, {"Ruby", *ruby}, {"Python", *python}}) {
        auto answer = daemon.call("POST", "/v1/runtimes/" + std::string(name) + "/" + line + "/install");
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        auto installed = runtime_entry(daemon, name, line);
        EXPECT_EQ(installed["installed"], true) << installed.dump();
        EXPECT_TRUE(installed.contains("exact")) << installed.dump();
    }
    Child go_version({{(daemon.home() / "runtimes" / "go" / *go / "go" / "bin" / "go").string(), "version"}, {}});
    ASSERT_EQ(go_version.wait(20s), 0);
    // The version that the state reports must be the one the linked program prints. For a 1.19.8,
    // the output has to contain "go1.19.8".
    EXPECT_NE(go_version.out().find("go" + runtime_entry(daemon, "Go", *go)["exact"].get<std::string>()), std::string::npos);

    // PHP goes through the PHP runtime's installer: the packaged line links, another has no build here.
    auto php = daemon.call("POST", "/v1/runtimes/PHP/8.2/install");
    ASSERT_EQ(php.status, 200) << php.body;
    EXPECT_EQ(runtime_entry(daemon, "PHP", "8.2")["installed"], true);
    php = daemon.call("POST", "/v1/runtimes/PHP/8.4/install");
    EXPECT_EQ(php.status, 500);
    EXPECT_NE(php.body.find("PHP 8.4 needs the packages php8.4-cli, php8.4-cgi, which aren't installed."), std::string::npos)
        << php.body;
    // The state says so where an install action would be, with the packages that would bring it.
    EXPECT_TRUE(runtime_entry(daemon, "PHP", "8.4")
                    .value("unavailable", "")
                    .starts_with("PHP 8.4 isn't on this computer: it needs the packages php8.4-cli and php8.4-cgi"))
        << runtime_entry(daemon, "PHP", "8.4").dump();
    EXPECT_FALSE(runtime_entry(daemon, "PHP", "8.2").contains("unavailable"));
    php = daemon.call("POST", "/v1/runtimes/PHP/7.4/install");
    EXPECT_EQ(php.status, 500);
    EXPECT_EQ(json::parse(php.body)["error"], "PHP 7.4 isn't supported");

    // The Node line the web site is pinned to is linked on first use and leads its PATH.
    auto cli = daemon.call("POST", "/v1/node/cli", json{{"dir", (web / "sub").string()}}.dump());
    ASSERT_EQ(cli.status, 200) << cli.body;
    const auto answer = json::parse(cli.body);
    const auto bin = answer["binDir"].get<std::string>();
    // The order is the search order: the pinned Node comes ahead of the daemon's own bin folder.
    // The site has no other pinned runtime, so nothing stands between them.
    EXPECT_EQ(answer["pathPrefix"], json::array({bin, (daemon.home() / "bin").string()}));
    EXPECT_EQ(answer["env"], json::array({json::array({"WYVEL_SITE", "web"})}));
    Child node_version({{bin + "/node", "--version"}, {}});
    ASSERT_EQ(node_version.wait(20s), 0);
    EXPECT_TRUE(node_version.out().starts_with("v" + *node + ".")) << node_version.out();
    EXPECT_EQ(runtime_entry(daemon, "Node", *node)["installed"], true);

    // The Go site pinned to the packaged line gets its go first (and the default Node only when set).
    auto api_cli = daemon.call("POST", "/v1/node/cli", json{{"dir", api.string()}}.dump());
    // The api site pins a Go line but no Node line, and the settings hold no default. The call is
    // refused until the .nvmrc below names one.
    EXPECT_EQ(api_cli.status, 400);
    EXPECT_EQ(json::parse(api_cli.body)["error"],
              "No Node version is set for this folder. Choose a default on the Runtimes screen, or add .nvmrc, then "
              "try again.");
    wyvel::testing::write_file(api / ".nvmrc", *node + "\n");
    api_cli = daemon.call("POST", "/v1/node/cli", json{{"dir", api.string()}}.dump());
    ASSERT_EQ(api_cli.status, 200) << api_cli.body;
    // With both runtimes known, Node comes first, then the site's Go, then the daemon's bin
    // folder. bin is the folder the web site got, since both sites name the same Node line.
    EXPECT_EQ(json::parse(api_cli.body)["pathPrefix"],
              json::array({bin, (daemon.home() / "runtimes" / "go" / *go / "go" / "bin").string(),
                           (daemon.home() / "bin").string()}));
}

} // namespace
} // namespace wyvel::e2e
