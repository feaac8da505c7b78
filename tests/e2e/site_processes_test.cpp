// A site's own processes as a user meets them: a trusted project's start-on-visit process starts
// once on the first request, also when many arrive at once; an untrusted folder runs nothing; the
// process goes when the project file drops it.
#include "tests/support/eventually.hpp"
#include "tests/support/folder_trust.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

// Runs a daemon against throwaway site folders and judges it by what the sites' own shell commands
// leave behind. Those commands write small files such as started.txt, path.txt or env.txt into
// their site's folder, from which a test reads how often a process started or which environment it
// got. Requests go in through the daemon's API and through curl on its HTTP port. Starts and stops
// are waited for by polling the files, the state record or the event stream. The fixture's tests
// share one trusted and one untrusted site with the same project file; the other tests build their
// own folders and configuration.
constexpr const char* curl_program = "/usr/bin/curl";

// Writes its shell's id (which `exec` hands to sleep) to started.txt, so the test can count the
// starts and find the process.
constexpr const char* project_with_visit_process =
    "[processes.marker]\ncommand = \"echo $$ >> started.txt; echo marker is up; exec sleep 300\"\nstart_on_visit = true\n";

// An ofstream doesn't create folders, so the parent path has to exist first. An existing file is
// truncated, which is how a test empties a project file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each start appends one line, so the size of the result is the number of starts. A missing file
// reads as an empty list, the same as no start at all. With "812\n977\n" in the file the result is
// {812, 977}.
std::vector<int> started_pids(const fs::path& folder) {
    std::ifstream in(folder / "started.txt");
    std::vector<int> pids;
    // The read is the loop's condition, so the failed read at the end of the file leaves the loop
    // before anything is pushed.
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// Signal 0 delivers nothing and just checks that the process can be signalled. A process that has
// exited still counts as alive until its parent has reaped it, so waiting for this to turn false
// waits for the reaping too.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// Both sites get the same files, and trust is the one thing the set-up does for shop and not for
// plain, so a difference between them comes from trust.
class SiteProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        for (const auto* name : {"shop", "plain"}) {
            write(sites / name / "index.html", name);
            write(sites / name / "wyvel.toml", project_with_visit_process);
        }
        ASSERT_TRUE(daemon.healthy());
        // Trust is written down before the park, so it's already there when the daemon first
        // learns of the two sites.
        trust(daemon.home(), sites / "shop");
        // The path goes into the JSON text unescaped, which requires a temporary folder without
        // quotes or backslashes in its name.
        auto parked = daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})");
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // Each marker process sleeps for 300 seconds, so one that is still there after a failed check
    // would outlast its test. This runs before the members are destroyed, while started.txt can
    // still be read. The recorded id is also that of the sleep, because exec keeps it.
    void TearDown() override {
        for (const auto* name : {"shop", "plain"}) {
            for (int pid : started_pids(sites / name)) ::kill(pid, SIGKILL);
        }
    }

    // Each URL once, all at the same time; the status codes, one a line.
    std::string get_all(const std::vector<std::string>& urls) {
        const auto port = std::to_string(daemon.http_port());
        // --parallel-immediate makes curl open connections at once instead of waiting to share
        // one, and the limit of 20 equals the largest list a test passes. The -w text is printed
        // after each transfer, which gives one line for each URL.
        std::vector<std::string> argv{curl_program, "-sS", "--max-time", "20", "--parallel", "--parallel-immediate",
                                      "--parallel-max", "20", "-w", "%{http_code}\n"};
        // Maps the name to loopback inside curl, so no DNS is needed while the request still
        // carries the site's host name. With port 8080 the first entry reads
        // shop.test:8080:127.0.0.1.
        for (const auto* name : {"shop.test", "plain.test"}) argv.insert(argv.end(), {"--resolve", std::string(name) + ":" + port + ":127.0.0.1"});
        // curl pairs each -o with one URL. A URL without its own would print its page to standard
        // output, in among the status codes.
        for (const auto& url : urls) argv.insert(argv.end(), {"-o", "/dev/null", "http://" + url + ":" + port + "/"});
        Child c({argv, {}});
        // Longer than curl's own limit of 20 seconds, so a slow visit ends by curl's timeout and
        // its code line is still printed.
        c.wait(30s);
        return c.out();
    }

    // Members are destroyed in reverse order, so the daemon goes before the folder that holds its
    // sites.
    TempFolder work;
    fs::path sites;
    TestDaemon daemon;
};

// Counts the starts at three moments: none before a visit, one after twenty visits at once, and
// still one after the project file has dropped the process.
TEST_F(SiteProcesses, FirstVisitStartsTheTrustedProjectsProcessOnceAndTheFileTakesItBack) {
    // The first visit starts what the site has by then: wait until its project file's process is there.
    ASSERT_TRUE(eventually([&] {
        const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body);
        // The value calls fall back to a default for a key that is absent, so a site listed
        // without its processes means "not yet" and the poll goes on instead of throwing.
        for (const auto& site : state["sites"])
            if (site.value("id", "") == "shop" || site.value("domain", "") == "shop.test")
                for (const auto& process : site.value("processes", nlohmann::json::array()))
                    if (process.value("id", "") == "marker") return true;
        return false;
    }, 30s)) << daemon.call("GET", "/v1/state").body;
    EXPECT_TRUE(started_pids(sites / "shop").empty()) << "started before any visit";
    // Opened before the visits, so the process's first output falls within what is recorded.
    auto events = daemon.follow_events(120s);

    const auto codes = get_all(std::vector<std::string>(20, "shop.test"));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), 20) << codes;
    // Looks for a character outside the set 2, 0 and newline, so a 404 shows by its 4 and a 502 by
    // its 5.
    EXPECT_EQ(codes.find_first_not_of("200\n"), std::string::npos) << codes;
    // Every visit has been answered; the start they asked for is over once its output arrives.
    ASSERT_TRUE(eventually([&] { return events->out().find(R"("source":"proc:shop:marker")") != std::string::npos &&
                                        events->out().find(R"("text":"marker is up")") != std::string::npos; }, 60s))
        << "the process's output reaches the event stream: " << events->out();
    // The command appends its id before it echoes "marker is up", so once that text has arrived
    // the line is in the file.
    const auto pids = started_pids(sites / "shop");
    // Stops the test here on a wrong count, since front() below needs at least one entry.
    ASSERT_EQ(pids.size(), 1u) << "started more than once";
    EXPECT_TRUE(alive(pids.front()));

    // Marks the end of the output so far. The search for a state event begins here, so one sent
    // for the start can't pass for one that follows the file change.
    const auto seen = events->out().size();
    // The site and its folder stay as they are; emptying the file takes away just the process.
    write(sites / "shop" / "wyvel.toml", "");
    EXPECT_TRUE(eventually([&] { return !alive(pids.front()); }, 60s)) << "the file no longer has it, yet it runs";
    EXPECT_TRUE(eventually([&] { return events->out().find("\"state\"", seen) != std::string::npos; }, 30s))
        << events->out();
    // Read after the stop and the state event, so a restart up to that point would show as a
    // second line.
    EXPECT_EQ(started_pids(sites / "shop").size(), 1u) << "started again after the file dropped it";
}

TEST_F(SiteProcesses, AnUntrustedFolderRunsNothingOnItsVisits) {
    const auto codes = get_all({"plain.test", "plain.test"});
    // Both codes are equal, so the order in which the parallel visits finish doesn't matter.
    EXPECT_EQ(codes, "200\n200\n");
    // There is no event to wait for when nothing should happen. The pause gives a wrong start the
    // time to write its line.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(started_pids(sites / "plain").empty());
}

TEST_F(SiteProcesses, ProcessActionsNameWhatIsMissing) {
    auto no_site = daemon.call("POST", "/v1/sites/nope/processes/marker/start");
    EXPECT_EQ(no_site.status, 404) << no_site.body;
    // The project file in plain does name marker, but the folder isn't trusted, so even an
    // explicit start finds no such process. An unknown site is a 404; a known site without the
    // process is a 400.
    auto no_process = daemon.call("POST", "/v1/sites/plain/processes/marker/start");
    EXPECT_EQ(no_process.status, 400) << no_process.body;
    EXPECT_EQ(no_process.body, R"({"error":"plain has no process called marker"})");
}

// Needs its own home folder, filled before the daemon exists, because the clean-up under test
// happens at start-up.
TEST(TrustUpkeep, TheDaemonForgetsTrustedFoldersThatAreGoneWhenItStarts) {
    TempFolder home;
    TempFolder work;
    write(work.path() / "kept" / "wyvel.toml", "");
    write(work.path() / "gone" / "wyvel.toml", "");
    trust(home.path(), work.path() / "kept");
    trust(home.path(), work.path() / "gone");
    // Deleted after it was trusted, which leaves an entry in the store whose folder is gone.
    fs::remove_all(work.path() / "gone");

    TestDaemon daemon(DaemonOptions{.home = home.path()});
    ASSERT_TRUE(daemon.healthy());
    const auto store = config::read_trust_file(home.path());
    ASSERT_EQ(store.folders.size(), 1u);
    // The stored path has its symbolic links resolved, so the expected one must be canonical too.
    EXPECT_EQ(store.folders[0].path, fs::canonical(work.path() / "kept").string());
}

// A server that can't start still moves its site's state, so the screens show it failed.
TEST(SiteServer, ASiteWithACommandOfItsOwnIsStartedOnAFreePortAndForwardedTo) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "app" / "hello.txt", "from the app's own server\n");
    // The file exists here as well, so a daemon that served the folder itself when the command
    // fails would be caught by the check on this text.
    write(sites / "broken" / "hello.txt", "never served\n");
    // The app's server listens on whatever $PORT holds, so the visit succeeds only if the daemon
    // sets it and forwards to that same port.
    TestDaemon daemon(DaemonOptions{.config = "[sites.app]\ncommand = \"exec python3 -m http.server $PORT --bind 127.0.0.1\"\n"
                                              "[sites.broken]\ncommand = \"echo no such server >&2; exit 3\"\n"});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    auto events = daemon.follow_events(90s);
    // The first event shows that the stream is connected, so the state change caused by the visits
    // below can't come too early to be seen.
    ASSERT_TRUE(events->wait_for_output("event: ", 30s)) << events->out();
    const auto port = std::to_string(daemon.http_port());
    auto visit = [&](const std::string& site) {
        Child c({{curl_program, "-sS", "--max-time", "60", "--resolve", site + ".test:" + port + ":127.0.0.1",
                  "http://" + site + ".test:" + port + "/hello.txt"},
                 {}});
        c.wait(90s);
        return c.out();
    };
    EXPECT_EQ(visit("app"), "from the app's own server\n");
    const auto before = events->out().size();
    // Leaves the wording of the error page open and just rules out the file's own text.
    EXPECT_NE(visit("broken"), "never served\n");
    EXPECT_TRUE(eventually([&] { return events->out().find("event: state", before) != std::string::npos; }, 30s))
        << events->out().substr(before);
}

// A slow dev server starts once for its first visitors: visits that arrive together share the
// start, and one who gives up doesn't cut it short, so the next visit waits for that same start.
TEST(SiteServer, VisitorsWhoArriveTogetherOrGiveUpShareOneStart) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // The id is written before the sleep, so each start is counted even if its server never
    // listens. The four seconds are the window in which several visitors meet a start that is
    // still under way.
    const std::string serve = "echo $$ >> started.txt; sleep 4; exec python3 -m http.server $PORT --bind 127.0.0.1";
    std::string config;
    for (const auto* name : {"busy", "slow"}) {
        write(sites / name / "hello.txt", "slow but there\n");
        // dump() adds the quotes and escapes, and for this text JSON's string form is valid TOML
        // too.
        config += std::string("[sites.") + name + "]\ncommand = " + nlohmann::json(serve).dump() + "\n";
    }
    TestDaemon daemon(DaemonOptions{.config = config});
    ASSERT_TRUE(daemon.healthy());
    // Visits before the collectors listen would give the server other variables than later ones.
    ASSERT_TRUE(eventually([&] {
        return nlohmann::json::parse(daemon.call("GET", "/v1/state").body).value("otlpPort", 0) != 0;
    }, 30s));
    ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    const auto port = std::to_string(daemon.http_port());
    // Returns without waiting for curl, so a caller can have several visits under way at once.
    auto curl = [&](const std::string& site, const std::string& max_time) {
        return std::make_unique<Child>(ChildOptions{{curl_program, "-sS", "--max-time", max_time, "--resolve",
                                                     site + ".test:" + port + ":127.0.0.1",
                                                     "http://" + site + ".test:" + port + "/hello.txt"},
                                                    {}});
    };
    // The texts of the site's log lines that begin with "Starting ", one a line.
    auto starts = [&](const std::string& site) {
        auto lines = nlohmann::json::parse(daemon.call("GET", "/v1/logs?source=site:" + site).body);
        std::string found;
        for (const auto& line : lines) {
            const auto text = line["text"].get<std::string>();
            // Each kept text gets a newline, so counting newlines in the result counts the starts.
            if (text.starts_with("Starting ")) found += text + "\n";
        }
        return found;
    };
    // As a named predicate it lets EXPECT_PRED1 print the found lines when the count is wrong.
    auto once = [](const std::string& starts) { return std::ranges::count(starts, '\n') == 1; };

    std::vector<std::unique_ptr<Child>> together;
    // All five are launched before the first is waited for, so they overlap within the four-second
    // start.
    for (int i = 0; i < 5; ++i) together.push_back(curl("busy", "60"));
    for (auto& visit : together) {
        visit->wait(90s);
        EXPECT_EQ(visit->out(), "slow but there\n");
    }
    EXPECT_PRED1(once, starts("busy")) << daemon.call("GET", "/v1/logs?source=site:busy").body;

    // The first two visitors leave after about one second each, while the server is still asleep.
    // The third arrives roughly two seconds into the start and gets the page once the four are
    // over. A start cut short by a leaving visitor would have to begin again and log a second
    // line.
    for (const auto* max_time : {"1", "1", "60"}) {
        auto visit = curl("slow", max_time);
        visit->wait(90s);
        // A curl that times out before an answer prints nothing to standard output. The conversion
        // to std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(visit->out(), std::string(max_time) == "60" ? "slow but there\n" : "");
    }
    EXPECT_PRED1(once, starts("slow")) << daemon.call("GET", "/v1/logs?source=site:slow").body;
    // Checks the same count from the shell's side, independent of what the daemon logs.
    EXPECT_EQ(started_pids(sites / "slow").size(), 1u);
    for (const auto* name : {"busy", "slow"})
        for (int pid : started_pids(sites / name)) ::kill(pid, SIGKILL);
}

// A site's own server runs with the Node line its .nvmrc names first on its PATH, as the site's
// tools do; a line that isn't installed is installed first, and the page says why it can't be.
TEST(SiteServer, TheServerRunsOnTheNodeLineItsSiteNamesOrSaysWhyItCant) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // path.txt is written before the server starts, so it is complete by the time a visit has been
    // answered.
    const std::string serve = "echo \"$PATH\" > path.txt; exec python3 -m http.server $PORT --bind 127.0.0.1";
    write(sites / "pinned" / ".nvmrc", "19\n");
    write(sites / "pinned" / "hello.txt", "pinned\n");
    // A full version with a leading v; the message expected below names its line, Node 23.
    write(sites / "missing" / ".nvmrc", "v23.1.0\n");
    const auto command = nlohmann::json(serve).dump();
    TestDaemon daemon(DaemonOptions{.config = "[sites.pinned]\ncommand = " + command + "\n[sites.missing]\ncommand = " +
                                              command + "\n"});
    ASSERT_TRUE(daemon.healthy());
    // An installed line 19, as the runtimes screen would have left it.
    const auto node_bin = daemon.home() / "runtimes" / "node" / "19" / "bin";
    write(node_bin / "node", "#!/bin/sh\n");
    // A file written through a stream has no execute permission, which a program needs to count as
    // installed on a PATH.
    fs::permissions(node_bin / "node", fs::perms::owner_all);
    ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    const auto port = std::to_string(daemon.http_port());
    auto visit = [&](const std::string& site, const std::string& path) {
        Child c({{curl_program, "-sS", "--max-time", "60", "--resolve", site + ".test:" + port + ":127.0.0.1",
                  "http://" + site + ".test:" + port + path},
                 {}});
        c.wait(90s);
        return c.out();
    };
    EXPECT_EQ(visit("pinned", "/hello.txt"), "pinned\n");
    std::string path;
    std::getline(std::ifstream(sites / "pinned" / "path.txt"), path);
    // The colon after each folder makes the comparison cover whole entries, so a longer folder
    // name with the same beginning doesn't match.
    EXPECT_TRUE(path.starts_with(node_bin.string() + ":" + (daemon.home() / "bin").string() + ":")) << path;

    const auto page = visit("missing", "/");
    // Stops at the colon, as the reason after it depends on the machine.
    EXPECT_NE(page.find("Couldn't install Node 23: "), std::string::npos) << page.substr(0, 2000);
    // The command's first act is to write this file, so its absence shows that the server wasn't
    // started without its Node.
    EXPECT_FALSE(fs::exists(sites / "missing" / "path.txt"));
}

// The PATH a site's process gets: the site's runtime folders, then the data folder's shims, then
// what the daemon inherited. A fake Go of the pinned line and a shim in bin answer for themselves.
TEST(SiteProcessPath, AProcessFindsItsSitesRuntimesAndTheShimsFirst) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Asks for 1.22 while the site's setting below says 1.25. The expected path holds 1.25, so the
    // setting wins over the project's file.
    write(sites / "api" / "go.mod", "module api\n\ngo 1.22\n");
    write(sites / "api" / "main.go", "package main\n\nfunc main() {}\n");
    write(sites / "shop" / "index.php", "<?php echo 'shop';\n");
    // done.txt comes last, so once it exists the other two files are complete. composer is written
    // with > and go with >>, which fixes the order of the two lines.
    const std::string probe =
        "echo \"$PATH\" > path.txt; command -v composer > found.txt; command -v go >> found.txt; touch done.txt";
    const auto process = "[[processes]]\nid = \"probe\"\nname = \"Probe\"\nonce = true\ncommand = " +
                         nlohmann::json(probe).dump() + "\n";
    auto settings = [&](const std::string& site) {
        std::string text = process;
        // 13 is the length of "[[processes]]". For api the header becomes
        // "[[sites.api.processes]]".
        text.replace(text.find("[[processes]]"), 13, "[[sites." + site + ".processes]]");
        return text;
    };
    // The two plain keys come first, because in TOML a key after a table header belongs to that
    // table.
    TestDaemon daemon(DaemonOptions{.config = "php_version = \"8.2\"\nparked = [" + nlohmann::json(sites.string()).dump() +
                                              "]\n[sites.api]\nruntime_version = \"1.25\"\n" + settings("api") +
                                              settings("shop")});
    ASSERT_TRUE(daemon.healthy());
    const auto home = daemon.home();
    const auto go_bin = home / "runtimes" / "go" / "1.25" / "go" / "bin";
    // Made before the first start, since command -v reports just what exists and can be executed
    // at that moment.
    for (const auto& program : {go_bin / "go", home / "bin" / "composer"}) {
        write(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    const struct {
        std::string site;
        std::vector<fs::path> first;
    } cases[] = {
        {"api", {go_bin, home / "bin"}},
        {"shop", {home / "runtimes" / "php" / "8.2", home / "bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        const auto folder = sites / c.site;
        auto started = daemon.call("POST", "/v1/sites/" + c.site + "/processes/probe/start");
        ASSERT_EQ(started.status, 200) << started.body;
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "done.txt"); }, 60s));
        std::string path;
        std::getline(std::ifstream(folder / "path.txt"), path);
        std::string want;
        // Builds the expected beginning with a colon after each folder, in order, so both the
        // sequence and the entry borders are checked.
        for (const auto& entry : c.first) want += entry.string() + ":";
        EXPECT_TRUE(path.starts_with(want)) << path;
        // Strictly longer than the expected part, so something has to follow the site's folders
        // and the shims.
        EXPECT_GT(path.size(), want.size()) << "the daemon's own PATH follows";
    }
    // The programs found are the shim and the pinned Go.
    std::ifstream found(sites / "api" / "found.txt");
    std::stringstream lines;
    lines << found.rdbuf();
    // The Go folder comes first but holds no composer, so that lookup goes on to the shims.
    // Another Go further along the PATH would show here as a different second line.
    EXPECT_EQ(lines.str(), (home / "bin" / "composer").string() + "\n" + (go_bin / "go").string() + "\n");
}

// A site's processes get the runtime environment its shells and runs get; PHP's settings only
// where PHP serves the site.
TEST(SiteProcessPath, AProcessGetsTheSitesRuntimeEnvironment) {
    if (!fs::exists("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "api" / "go.mod", "module api\n\ngo 1.22\n");
    write(sites / "shop" / "index.php", "<?php echo 'shop';\n");
    // The bars keep the four places apart, so an unset variable shows as an empty one. The doubled
    // backslash leaves \n for the shell's printf to turn into a newline.
    const std::string probe = "printf '%s|%s|%s|%s\\n' \"$PHPRC\" \"$PYTHONUNBUFFERED\" "
                              "\"$__VITE_ADDITIONAL_SERVER_ALLOWED_HOSTS\" \"$WYVEL_SITE\" > env.txt; touch done.txt";
    std::string config = "php_version = \"8.2\"\nparked = [" + nlohmann::json(sites.string()).dump() + "]\n";
    for (const char* site : {"api", "shop"})
        config += std::string("[[sites.") + site + ".processes]]\nid = \"probe\"\nname = \"Probe\"\nonce = true\ncommand = " +
                  nlohmann::json(probe).dump() + "\n";
    TestDaemon daemon(DaemonOptions{.config = config});
    ASSERT_TRUE(daemon.healthy());
    // For api the text begins with a bar: PHPRC is empty there, while the other three variables
    // are set for both sites.
    const std::pair<std::string, std::string> cases[] = {
        {"api", "|1|.test|api"},
        {"shop", (daemon.home() / "generated" / "php" / "8.2").string() + "|1|.test|shop"},
    };
    for (const auto& [site, want] : cases) {
        auto started = daemon.call("POST", "/v1/sites/" + site + "/processes/probe/start");
        ASSERT_EQ(started.status, 200) << started.body;
        // The probe touches done.txt after env.txt is written, so the line read next is whole.
        ASSERT_TRUE(eventually([&] { return fs::exists(sites / site / "done.txt"); }, 60s)) << site;
        std::string line;
        std::getline(std::ifstream(sites / site / "env.txt"), line);
        EXPECT_EQ(line, want) << site;
    }
}

} // namespace
} // namespace wyvel::e2e
