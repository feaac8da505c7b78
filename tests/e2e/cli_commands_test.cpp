// The commands of `wyvel` against the real daemon: what they print, on which stream, and the exit
// status, run from inside and outside the sites' folders.

#include "core/platform/program_path.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using Ran = ChildRun;

// Missing parent folders are created first, so a test can name a deep path in one call. The
// temporary stream is closed at the end of its statement, so the text is on disk before the mode
// is set. The mode replaces the file's permissions whole: by default that leaves read and write
// for the owner and nothing for anyone else, whatever the umask. An existing file is overwritten,
// and binary mode keeps the text byte for byte.
void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Mode 0750, passed to write() for the shell stubs that stand in for real programs. With the
// default mode they would have no execute bit, and starting them would fail with a permission
// error.
constexpr auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

// Looks node up on the PATH of the test process itself. getenv gives a null pointer for an unset
// variable, and a string can't be built from that, so an empty PATH is searched instead.
std::optional<fs::path> platform_node() {
    const char* path = std::getenv("PATH");
    return platform::program_on_path("node", path ? path : "");
}

// Gives every test its own temporary tree: two site folders, a folder outside them and a daemon
// home. Commands run as real child processes against a daemon that the test starts with start(),
// and SetUp() leaves that step out so a test can first write the files and settings the daemon
// should find. Commands reach the daemon through the home folder in their environment, so start()
// must come before run(), wyvel() or in().
class CliCommands : public ::testing::Test {
protected:
    // One PHP site and one static site, because commands answer differently for the two. The Sites
    // folder comes into being through write(), but the outside folder holds no file and has to be
    // made by hand: it is the working folder of every command sent through wyvel().
    void SetUp() override {
        sites_ = work_.path() / "Sites";
        write(sites_ / "shop" / "index.php", "<?php echo 'shop';");
        write(sites_ / "blog" / "index.html", "blog");
        fs::create_directories(outside_);
    }

    // The home stays the same for the whole test, so a second start() after a reset finds what the
    // first daemon left there. A failed health check is recorded as a fatal failure, but
    // ASSERT_TRUE returns from this helper alone and not from the test that called it.
    void start(const std::string& config = "") {
        daemon_.emplace(DaemonOptions{.home = work_.path() / "home", .config = config});
        ASSERT_TRUE(daemon_->healthy());
    }

    // The program becomes argv[0], in front of the arguments; the daemon's php shim and /bin/sh
    // are run through here as well by passing another program. daemon_ is dereferenced without a
    // check, so a test must have called start() before. The home variable is what ties the command
    // to this test's daemon instead of one the developer may be running.
    Ran run(std::vector<std::string> args, const fs::path& cwd, std::string program = WYVEL_PATH) const {
        args.insert(args.begin(), std::move(program));
        // An agent's marker in the test's own environment would name who acts.
        return run_child({std::move(args), {{"WYVEL_HOME", daemon_->home().string()}, {"CLAUDECODE", std::nullopt}}, cwd},
                         60s);
    }

    // Runs in a folder that is no site, so the command has to be told its site by name or with
    // --site. Use in() when the working folder itself should choose the site.
    Ran wyvel(std::vector<std::string> args) const { return run(std::move(args), outside_); }
    Ran in(const fs::path& cwd, std::vector<std::string> args) const { return run(std::move(args), cwd); }

    TempFolder work_;
    fs::path sites_;
    // Its initializer reads work_, so work_ has to stay declared above it: members are initialized
    // in the order of declaration.
    fs::path outside_ = work_.path() / "elsewhere";
    // Declared last and so destroyed first: the daemon is gone before work_ removes the folder
    // that holds its home and the sites. It is optional because a test picks the configuration,
    // and one test ends a daemon and starts another.
    std::optional<TestDaemon> daemon_;
};

// The sentence for a command that needs a site when neither the arguments nor the working folder
// give one. It is compared whole, with its newline.
const std::string no_site = "This folder isn't a Quenlo site. Run `wyvel link` here, or name a site.\n";

TEST_F(CliCommands, WithNoSitesTheListsAreEmptyAndSiteCommandsSayWhichSiteIsMissing) {
    start();
    auto sites = wyvel({"sites"});
    EXPECT_EQ(sites.status, 0);
    EXPECT_EQ(sites.out, "No sites yet. Run `wyvel park` in your projects folder, or `wyvel link` in a project.\n");
    EXPECT_EQ(wyvel({"sites", "--json"}).out, "[]\n");
    auto status = wyvel({"status"});
    EXPECT_EQ(status.status, 0);
    // The count is matched together with its padding and its newline, so 0 can't be mistaken for
    // the start or end of a longer number.
    EXPECT_NE(status.out.find("Sites         0\n"), std::string::npos) << status.out;

    struct Refused {
        std::vector<std::string> args;
        std::string err;
    };
    // The first five rows name no existing site and run outside any, so they get the general
    // sentence. The last two name one that doesn't exist. "shop.test" and "shop" lead to the same
    // message, which shows that the ending is dropped before the lookup. The shop folder does
    // exist on disk, but nothing has parked it yet.
    const Refused refused[] = {
        {{"stop"}, no_site},
        {{"logs"}, no_site},
        {{"env", "list"}, no_site},
        {{"alias"}, no_site},
        {{"rename", "news"}, no_site},
        {{"env", "list", "--site", "shop"}, "There's no site called shop. Run `wyvel sites` to list them.\n"},
        {{"secure", "shop.test"}, "There's no site called shop. Run `wyvel sites` to list them.\n"},
    };
    // A refusal is status 1 with its sentence on standard error. Standard output must stay empty,
    // so a script that reads it never takes an error for a result.
    for (const auto& r : refused) {
        auto done = wyvel(r.args);
        EXPECT_EQ(done.status, 1) << r.args.front();
        EXPECT_EQ(done.out, "") << r.args.front();
        EXPECT_EQ(done.err, r.err) << r.args.front();
    }
}

// A relative folder is the one where the command was typed, not one beside the daemon.
TEST_F(CliCommands, ARelativeFolderIsParkedAndForgottenFromWhereItWasTyped) {
    start();
    auto park = in(sites_, {"park", "."});
    ASSERT_EQ(park.status, 0) << park.err;
    // The first dot is the folder as it was typed and the second ends the sentence. The message
    // repeats the user's own words, while the state checked below holds the full path.
    EXPECT_TRUE(park.out.starts_with("Parked .. Every folder inside it is now a site:\n")) << park.out;
    EXPECT_NE(park.out.find(" blog.test "), std::string::npos) << park.out;
    EXPECT_NE(park.out.find(" shop.test "), std::string::npos) << park.out;
    auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    EXPECT_EQ(state["parkedPaths"], json::array({sites_.string()})) << state["parkedPaths"].dump();

    // From inside shop, ".." is the Sites folder, so a different spelling typed in a different
    // place must resolve to the entry that "." created. The two dots in the reply are that
    // argument; this sentence has no full stop of its own.
    auto forget = in(sites_ / "shop", {"forget", ".."});
    ASSERT_EQ(forget.status, 0) << forget.err;
    EXPECT_EQ(forget.out, "Stopped parking ..\n");
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/state").body)["parkedPaths"], json::array());
    // Forgetting twice isn't silently accepted: the second call finds nothing to remove, and
    // answers with status 1 and a sentence that also says what is still parked.
    auto again = in(sites_ / "shop", {"forget", ".."});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, ".. isn't parked, so nothing changed. No folder is parked.\n");
}

// A "." inside a path names no other folder: parking it again adds nothing, and forgetting the
// plain path stops serving the folder.
TEST_F(CliCommands, AFolderWrittenWithADotIsTheSameParkedFolder) {
    start();
    // Goes to the daemon's route directly, without the command line client, so the daemon receives
    // the path exactly as it is spelled here and has to do the comparing itself.
    auto post = [&](const std::string& route, const fs::path& path) {
        return daemon_->call("POST", route, json{{"path", path.string()}}.dump()).status;
    };
    // Joining paths with / doesn't normalize them, so this really holds a "/./" in the middle.
    // With sites_ and sites_ / "." there are three spellings of one folder.
    const auto dotted = work_.path() / "." / "Sites";
    ASSERT_EQ(post("/v1/park", dotted), 200);
    ASSERT_EQ(post("/v1/park", sites_), 200);
    ASSERT_EQ(post("/v1/park", sites_ / "."), 200);
    // One entry is left after three accepted calls, and it keeps the spelling that came first. A
    // daemon comparing plain strings would list three.
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/state").body)["parkedPaths"], json::array({dotted.string()}));
    // The plain spelling must remove the entry that was stored with the dot. If it didn't match,
    // the call could still look fine while both sites went on being served, which is why the sites
    // are checked as well as the parked folders.
    ASSERT_EQ(post("/v1/forget", sites_), 200);
    const auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    EXPECT_EQ(state["parkedPaths"], json::array());
    EXPECT_EQ(state["sites"], json::array());
}

// Typed in a folder that was removed, the command can only send "."; the daemon mustn't take that
// as its own working folder.
TEST_F(CliCommands, ParkAndLinkInARemovedFolderChangeNothing) {
    start();
    const std::vector<std::vector<std::string>> commands = {{"park"}, {"link", "foo"}};
    for (const auto& words : commands) {
        const auto& command = words.front();
        const auto gone = work_.path() / ("gone-" + command);
        fs::create_directories(gone);
        // With sh -c, the word after the script is $0, so "sh" fills that place and the folder
        // becomes $1. The shell enters the folder, removes it while standing in it, and shifts it
        // away, so "$@" is the client and its words: for the second round, WYVEL_PATH link foo.
        // The && chain keeps the client from running if the removal failed, and exec makes the
        // status seen by the test the client's own.
        std::vector<std::string> args = {"-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh",
                                         gone.string(), WYVEL_PATH};
        args.insert(args.end(), words.begin(), words.end());
        // The shell itself starts in the outside folder, which exists. Only the script moves into
        // the folder that is about to go.
        auto done = run(std::move(args), outside_, "/bin/sh");
        EXPECT_EQ(done.status, 1) << command << ": " << done.out;
        EXPECT_EQ(done.err, ". isn't a folder\n") << command;
    }
    // An error message alone wouldn't prove that nothing was stored, so the daemon's state is read
    // after both commands have been refused.
    auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    EXPECT_EQ(state["parkedPaths"], json::array()) << state["parkedPaths"].dump();
    EXPECT_EQ(state["sites"], json::array()) << state["sites"].dump();
}

TEST_F(CliCommands, ParkLinkAndTheSiteCommandsPrintWhatChanged) {
    start();
    auto park = wyvel({"park", sites_.string()});
    ASSERT_EQ(park.status, 0) << park.err;
    EXPECT_TRUE(park.out.starts_with("Parked " + sites_.string() + ". Every folder inside it is now a site:\n")) << park.out;
    EXPECT_NE(park.out.find(" blog.test "), std::string::npos) << park.out;
    EXPECT_NE(park.out.find(" shop.test "), std::string::npos) << park.out;

    const fs::path tools = work_.path() / "tools";
    // Listed with a hint once the state shows the project file.
    write(sites_ / "shop" / "wyvel.toml", "");
    // Parking a folder that is already parked succeeds and prints the list again. This time the
    // project file written just above adds a closing line, which names the site because the
    // command was run outside it.
    auto again = wyvel({"park", sites_.string()});
    EXPECT_TRUE(again.out.ends_with("shop.test has wyvel.toml. Run `wyvel project --site shop` to review it.\n"))
        << again.out;

    write(tools / "wyvel.toml", "");
    // Run without a name, link takes the working folder, and the site is called after it: tools
    // becomes tools.test. The hint says "This folder" and needs no --site, unlike the one after
    // park.
    auto link = in(tools, {"link"});
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.out, "Linked " + tools.string() + " → http://tools.test:" + std::to_string(daemon_->http_port()) +
                            "\nThis folder has wyvel.toml. Run `wyvel project` to review it.\n");

    auto listed = json::parse(wyvel({"sites", "--json"}).out);
    std::vector<std::string> ids;
    for (const auto& site : listed) ids.push_back(site["id"]);
    // Sorted so that the test doesn't depend on the order in which the daemon lists its sites.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"blog", "shop", "tools"}));
    auto table = wyvel({"sites"}).out;
    // Three sites give three lines, so the table has no heading and no closing line. A heading
    // would make the count 4.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;

    const fs::path shop = sites_ / "shop";
    // A folder below the site's root, used by the first step to show that a command finds its site
    // from deeper inside the project too.
    fs::create_directories(shop / "sub");
    const std::string https_shop = "https://shop.test:" + std::to_string(daemon_->https_port());
    struct Step {
        fs::path cwd;
        std::vector<std::string> args;
        std::string out;
    };
    // The steps share one daemon and build on each other, so their order matters. The alias is
    // added, added again, listed and removed; the variable is set, listed and unset; and after
    // blog is renamed, the next step must call it news. Spelling is evened out as well:
    // "Legacy.TEST." is stored as legacy.test, so adding "legacy" finds it already there, and
    // "shop" with "SHOP.test" is one site and prints one line.
    const Step steps[] = {
        {shop / "sub", {"secure"}, "Secured: " + https_shop + "\n"},
        {outside_, {"secure", "shop", "SHOP.test"}, "Secured: " + https_shop + "\n"},
        {outside_, {"unsecure", "shop"}, "shop.test is served over http again\n"},
        {shop, {"alias"}, "shop.test has no aliases. Add one with `wyvel alias add NAME`.\n"},
        {shop, {"alias", "add", "Legacy.TEST."}, "shop.test now also answers at legacy.test\n"},
        {shop, {"alias", "add", "legacy"}, "shop.test already answers at legacy.test\n"},
        {shop, {"alias"}, "shop.test also answers at:\n  legacy.test\n"},
        {shop, {"alias", "remove", "legacy"}, "shop.test no longer answers at legacy.test\n"},
        {shop, {"env", "list"}, "shop.test has no environment variables of its own.\n"},
        {shop, {"env", "set", "APP_ENV", "a=b c"}, "Set APP_ENV for shop.test\n"},
        {shop, {"env", "list"}, "APP_ENV=a=b c\n"},
        {outside_, {"env", "unset", "APP_ENV", "--site", "shop"}, "Removed APP_ENV from shop.test\n"},
        {outside_, {"stop", "blog"}, "Stopped blog.test\n"},
        {outside_, {"rename", "news", "--site", "blog"},
         "blog.test is now news.test. Its folder is still " + (sites_ / "blog").string() + "\n"},
        {outside_, {"proxy", "--site", "news"}, "news.test is served from its folder, not a port\n"},
        {tools, {"unlink"}, "Unlinked tools.test\n"},
    };
    for (const auto& step : steps) {
        auto done = in(step.cwd, step.args);
        EXPECT_EQ(done.status, 0) << step.args.front() << ": " << done.err;
        EXPECT_EQ(done.out, step.out) << step.args.front();
    }
    auto status = wyvel({"status"});
    // Of the three sites, tools was unlinked by the last step. The renamed blog still counts once,
    // as news, beside shop.
    EXPECT_NE(status.out.find("Sites         2\n"), std::string::npos) << status.out;
}

TEST_F(CliCommands, RefusalsEndWithTheDaemonsSentenceOrTheClientsOwn) {
    // The folder is parked through the configuration instead of a command. dump() adds the quotes
    // and escapes the path, which gives a string that TOML reads as well.
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    struct Refused {
        std::vector<std::string> args;
        std::string err;
    };
    // Case matters for the word that ends a proxy: "Off" is read as a port and refused, while
    // "off" is accepted in another test. In the last row shop is a real site, yet nothing may be
    // printed for it: the unknown second name refuses the whole command before any start is
    // reported.
    const Refused refused[] = {
        {{"alias", "remove", "old", "--site", "shop"}, "old.test isn't an alias of shop.test.\n"},
        {{"alias", "add", "--site", "shop"}, "Name the alias, like `wyvel alias add legacy`.\n"},
        {{"alias", "add", "!!", "--site", "shop"}, "!! can't be an address. Use letters, numbers and dashes.\n"},
        {{"proxy", "192.168.1.5:3000", "--site", "shop"},
         "Quenlo only sends requests to this computer: use 127.0.0.1, ::1 or localhost.\n"},
        {{"proxy", "Off", "--site", "shop"}, "Use a port number, like 3000.\n"},
        {{"start", "shop", "nope"}, "There's no site called nope. Run `wyvel sites` to list them.\n"},
    };
    for (const auto& r : refused) {
        auto done = wyvel(r.args);
        EXPECT_EQ(done.status, 1) << r.args.front();
        EXPECT_EQ(done.out, "") << r.args.front();
        EXPECT_EQ(done.err, r.err) << r.args.front();
    }
    // What a command printed before it failed stays printed.
    auto unknown = wyvel({"use", "0.1"});
    // The line that announces the switch is already on standard output when the daemon refuses the
    // version. Only the error goes to standard error, so its text is checked just for being there.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "Switching the default PHP to 0.1 (downloads it if needed)…\n");
    EXPECT_NE(unknown.err, "");

    // A route segment typed by the user can't reach another route.
    auto odd = wyvel({"run", "shop/stop", "npm run dev"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.out, "");
    EXPECT_NE(odd.err, "");
}

TEST_F(CliCommands, LogsPrintASitesLogFileAndSayWhenItCantBeRead) {
    write(sites_ / "shop" / "storage" / "logs" / "laravel.log", "first line\nsecond line\n");
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    // The source is written file:SITE:PATH, with the path taken from the site's folder.
    auto logs = wyvel({"logs", "file:shop:storage/logs/laravel.log"});
    EXPECT_EQ(logs.status, 0) << logs.err;
    EXPECT_EQ(logs.out, "first line\nsecond line\n");
    auto missing = wyvel({"logs", "file:shop:storage/logs/none.log"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err, "");
    // Inside the site's folder the source is the site's own output, which is empty so far.
    auto own = in(sites_ / "shop", {"logs"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out, "");

    // Followed, lines written later are printed as they come.
    Child follow({{WYVEL_PATH, "logs", "-f", "file:shop:storage/logs/laravel.log"},
                  {{"WYVEL_HOME", daemon_->home().string()}},
                  outside_});
    // The line that was there from the start must show up first. From then on the follower is
    // known to have read the existing text, so a third line can only come from following the file.
    ASSERT_TRUE(follow.wait_for_output("second line\n"));
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // line is in the file before the wait begins. Append mode keeps the two earlier lines.
    std::ofstream(sites_ / "shop" / "storage" / "logs" / "laravel.log", std::ios::app) << "third line\n";
    EXPECT_TRUE(follow.wait_for_output("third line\n", 20s)) << follow.out() << follow.err();
}

// A look at the daemon's version or usage prints and leaves: no daemon starts on any home.
TEST(DaemonArguments, VersionAndHelpPrintAndLeave) {
    TempFolder home;
    // The daemon's program is expected in the same folder as the client that the build names.
    const auto wyveld = fs::path(WYVEL_PATH).parent_path() / "wyveld";
    // Nothing creates this folder beforehand, so if it exists after a run, the daemon made it. The
    // XDG data folder is pointed at an equally absent place, to catch a daemon that passes over
    // its home variable and uses the default location.
    const auto data = home.path() / "data";
    for (const std::string arg : {"--version", "-V", "--help", "-h"}) {
        auto ran = run_child({{wyveld.string(), arg}, {{"WYVEL_HOME", data.string()}, {"XDG_DATA_HOME", (home / "xdg").string()}}}, 20s);
        EXPECT_EQ(ran.status, 0) << arg << ran.err;
        const bool version = arg == "--version" || arg == "-V";
        // The space after "wyveld" belongs to the check: something has to follow the program's
        // name, while the version itself is left open.
        EXPECT_TRUE(ran.out.starts_with(version ? "wyveld " : "Usage: wyveld")) << arg << ran.out;
        EXPECT_FALSE(fs::exists(data)) << arg;
        EXPECT_FALSE(fs::exists(home / "xdg")) << arg;
    }
}

// Stopping the sharing of a site that isn't shared says so rather than that sharing stopped.
TEST_F(CliCommands, UnshareOfASiteThatIsntSharedSaysSo) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    auto done = wyvel({"unshare", "blog"});
    // Nothing to stop isn't an error: the wanted state already holds, so the status is 0 and the
    // sentence is on standard output. Compare forget, which answers 1 for a folder that isn't
    // parked.
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "blog.test isn't shared, so there was nothing to stop.\n");
}

// Followed, requests are printed as they are answered, those of the chosen site only.
TEST_F(CliCommands, RequestsFollowPrintsEachRequestAsItIsAnswered) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    Child follow({{WYVEL_PATH, "requests", "--follow", "blog"}, {{"WYVEL_HOME", daemon_->home().string()}}, outside_});
    const auto port = std::to_string(daemon_->http_port());
    auto visit = [&](const std::string& site, const std::string& path) {
        (void)run_child({{"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "20", "--resolve",
                          site + ".test:" + port + ":127.0.0.1", "http://" + site + ".test:" + port + path},
                         {}},
                        30s);
    };
    // The stream may not be open yet when the first request is answered: ask until one shows.
    bool shown = false;
    // Up to 40 rounds that wait at most 500 ms each, so about 20 seconds besides the requests
    // themselves. In each round shop is visited before blog, and visit() returns after curl has
    // ended. When blog's request shows up, an earlier one from shop would have had its chance to
    // be printed, which gives the check for its absence some weight.
    for (int i = 0; i < 40 && !shown; ++i) {
        visit("shop", "/from-shop");
        visit("blog", "/from-blog");
        shown = follow.wait_for_output("/from-blog", 500ms);
    }
    EXPECT_TRUE(shown) << follow.out() << follow.err();
    EXPECT_EQ(follow.out().find("/from-shop"), std::string::npos) << follow.out();
    EXPECT_NE(follow.out().find("blog"), std::string::npos) << follow.out();

    // A burst on one connection, more than a listing holds, is printed request by request.
    std::vector<std::string> burst{"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "60", "--resolve",
                                   "blog.test:" + port + ":127.0.0.1"};
    // All 80 addresses go to a single curl process, which keeps its connection open between them.
    // The slash at the end makes each path distinct when searched for: "/burst-7/" isn't found
    // inside "/burst-79/".
    for (int i = 0; i < 80; ++i) burst.push_back("http://blog.test:" + port + "/burst-" + std::to_string(i) + "/");
    (void)run_child({burst, {}}, 90s);
    // Waits for the last request and then looks for all of them, so a follower that skips some
    // under load fails here and names the missing number.
    ASSERT_TRUE(follow.wait_for_output("/burst-79/", 30s)) << follow.out();
    for (int i = 0; i < 80; ++i) EXPECT_NE(follow.out().find("/burst-" + std::to_string(i) + "/"), std::string::npos) << i;

    // The follow lasts as long as the daemon's stream, and its end is the command's end.
    daemon_->stop();
    EXPECT_EQ(follow.wait(30s), 0) << follow.err();
}

// A PHP line this computer has no packages for is refused with what would bring it; one already
// chosen is warned of and shown as unavailable.
TEST_F(CliCommands, PhpLinesThisComputerCantRunAreRefusedWithWhatWouldBringThem) {
    // The expected sentences name 8.2 as installed and 8.4 as absent, so they hold on a computer
    // with exactly that combination.
    if (!has_php() || fs::exists("/usr/bin/php-cgi8.4")) GTEST_SKIP() << "needs PHP 8.2 without PHP 8.4";
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    // One sentence for three places: the refusal of a command, the entry in the runtimes list and
    // the warning from init. Sharing the text here makes the test fail if one of them drifts from
    // the others.
    const std::string why = "PHP 8.4 isn't on this computer: it needs the packages php8.4-cli and php8.4-cgi";
    const std::string install = "Install them with `sudo apt-get install php8.4-cli php8.4-cgi`.";
    for (const auto& args : {std::vector<std::string>{"isolate", "8.4", "--site", "shop"}, {"use", "8.4"}}) {
        auto refused = wyvel(args);
        EXPECT_EQ(refused.status, 1) << args[0] << refused.out;
        EXPECT_NE(refused.err.find(why), std::string::npos) << args[0] << refused.err;
        EXPECT_NE(refused.err.find(install), std::string::npos) << args[0] << refused.err;
        EXPECT_NE(refused.err.find("Installed here: PHP 8.2"), std::string::npos) << args[0] << refused.err;
    }
    // A refused version mustn't be saved either. If it reached the configuration, the site would
    // be left on a PHP that can't run.
    EXPECT_EQ(testing::read_file(daemon_->home() / "config.toml").find("8.4"), std::string::npos);
    auto isolated = wyvel({"isolate", "8.2", "--site", "shop"});
    EXPECT_EQ(isolated.status, 0) << isolated.err;
    EXPECT_EQ(isolated.out, "shop.test now uses PHP 8.2\n");

    const auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    bool listed = false;
    for (const auto& runtime : state["runtimes"]) {
        if (runtime["name"] != "PHP" || runtime["version"] != "8.4") continue;
        listed = true;
        // value() gives an empty string when the field is absent, so a missing reason fails this
        // check with the whole entry printed, where a plain lookup on the constant object would
        // not be defined.
        EXPECT_NE(runtime.value("unavailable", "").find(why), std::string::npos) << runtime.dump();
    }
    // Without this flag the loop would pass when the list has no entry for PHP 8.4 at all.
    EXPECT_TRUE(listed) << state["runtimes"].dump();

    // A default chosen before (by hand here) is copied into wyvel.toml, with a word about it.
    daemon_.reset();
    start("php_version = \"8.4\"\nparked = [" + json(sites_.string()).dump() + "]\n");
    // blog holds just an HTML page, so the default PHP doesn't concern it. Its output is kept and
    // checked last, to show that the warning given for shop isn't printed for every site.
    auto init = wyvel({"init", "--site", "blog"});
    EXPECT_EQ(init.status, 0) << init.err;
    auto shop = wyvel({"init", "--site", "shop"});
    EXPECT_EQ(shop.status, 0) << shop.err;
    EXPECT_NE(shop.out.find("The site can't run on PHP 8.4 yet. " + why), std::string::npos) << shop.out;
    EXPECT_EQ(init.out.find("8.4"), std::string::npos) << "a static site runs no PHP: " << init.out;
}

// What a site's PHP writes to its error output is the site's own log.
TEST_F(CliCommands, PhpErrorOutputIsTheSitesLog) {
    if (!has_php()) GTEST_SKIP() << "php8.2 is missing";
    // Two kinds of error output in one page: a message sent by the script, and PHP's own warning
    // about a variable that was never set. The page still ends with "done", so neither of them
    // stops it.
    write(sites_ / "shop" / "warn.php", "<?php error_log('shop-error-marker'); echo $undefined_thing; echo 'done';");
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    const auto port = std::to_string(daemon_->http_port());
    auto page = run_child({{"/usr/bin/curl", "-sS", "--max-time", "60", "--resolve", "shop.test:" + port + ":127.0.0.1",
                            "http://shop.test:" + port + "/warn.php"},
                           {}},
                          90s);
    EXPECT_NE(page.out.find("done"), std::string::npos) << page.out << page.err;
    Ran logs;
    // The log may lag behind the page, so it is read again for up to 50 rounds with 100 ms between
    // them. The loop waits for the warning because the script causes it after the marker: once the
    // warning is there, the marker should be too. If it never comes, the checks below fail and
    // print the last log.
    for (int i = 0; i < 50; ++i) {
        logs = in(sites_ / "shop", {"logs"});
        if (logs.out.find("undefined_thing") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(logs.status, 0) << logs.err;
    EXPECT_NE(logs.out.find("shop-error-marker"), std::string::npos) << logs.out;
    EXPECT_NE(logs.out.find("Undefined variable $undefined_thing"), std::string::npos) << logs.out;
    // The same log as the daemon hands it out, where every line also carries the stream it came
    // from. The command's plain text doesn't show that.
    const auto lines = json::parse(daemon_->call("GET", "/v1/logs?source=site:shop").body);
    ASSERT_TRUE(lines.is_array());
    bool marker = false;
    for (const auto& line : lines)
        if (line["text"].get<std::string>().find("shop-error-marker") != std::string::npos) {
            marker = true;
            EXPECT_EQ(line["stream"], "stderr");
        }
    // Guards the loop above, which checks no stream at all if the marker isn't found.
    EXPECT_TRUE(marker) << lines.dump();
}

TEST_F(CliCommands, PhpRunsTheSitesLineInTheTerminalAndExitsWithItsStatus) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    start("php_version = \"8.2\"\nparked = [" + json(sites_.string()).dump() + "]\n");
    const fs::path shop = sites_ / "shop";
    // Prints three things in one go, such as "8.2.5 shop /tmp/x/Sites/shop": the version, the
    // site's name from the environment and the working folder. The patch number depends on the
    // computer, so the start and the end are checked and the middle is left open.
    auto version = in(shop, {"php", "-r", "echo PHP_VERSION, ' ', getenv('WYVEL_SITE'), ' ', getcwd();"});
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("8.2.")) << version.out;
    EXPECT_TRUE(version.out.ends_with(" shop " + shop.string())) << version.out;
    EXPECT_EQ(version.err, "");

    // Runs in this order because unisolate needs the choice that isolate made just before. That
    // 8.2 is already the default doesn't change what use prints.
    const std::pair<std::vector<std::string>, std::string> switches[] = {
        {{"use", "8.2"}, "Switching the default PHP to 8.2 (downloads it if needed)…\nPHP 8.2 is now the default\n"},
        {{"isolate", "8.2", "--site", "shop"}, "shop.test now uses PHP 8.2\n"},
        {{"unisolate", "--site", "shop"}, "shop.test uses the default version again\n"},
    };
    for (const auto& [args, out] : switches) {
        auto done = wyvel(args);
        EXPECT_EQ(done.status, 0) << args.front() << ": " << done.err;
        EXPECT_EQ(done.out, out) << args.front();
    }

    // Runs the daemon's php file directly and not through the client, as a shell with that folder
    // on its PATH would.
    auto shim = run({"-r", "echo PHP_VERSION;"}, shop, (daemon_->home() / "bin" / "php").string());
    ASSERT_EQ(shim.status, 0) << shim.err;
    EXPECT_TRUE(shim.out.starts_with("8.2.")) << shim.out;

    // The script's own status and error text must come through unchanged: 3 and not 1, and "x"
    // with nothing added around it.
    auto failed = in(shop, {"php", "-r", "fwrite(STDERR, 'x'); exit(3);"});
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.err, "x");

    // Composer is the PHP script the daemon names, run by the site's PHP before the arguments.
    write(daemon_->home() / "bin" / "composer.phar", "<?php echo 'Composer ', implode(' ', array_slice($argv, 1)), \"\\n\";");
    auto composer = in(shop, {"composer", "install", "--no-dev"});
    EXPECT_EQ(composer.status, 0) << composer.err;
    EXPECT_EQ(composer.out, "Composer install --no-dev\n");
}

TEST_F(CliCommands, NodeToolsGetTheirArgumentsExactlyAndTheSitesFoldersFirstOnPath) {
    start("node_version = \"22\"\n");
    const fs::path bin = daemon_->home() / "runtimes" / "node" / "22" / "bin";
    write(bin / "node", "#!/bin/sh\nexit 0\n", executable);
    // Prints each argument on its own line and the first PATH folder, then fails as npm would.
    write(bin / "npm", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\necho \"${PATH%%:*}\"\nexit 7\n",
          executable);
    // The last argument holds a space, a quote and a dollar sign. A shell between the client and
    // npm would split it, stumble over the quote or put in the home folder, and the comparison
    // below would notice. "--" and what follows must also pass without being read as options of
    // the client.
    auto npm = wyvel({"npm", "run", "dev", "--", "--port", "3000", "it's $HOME"});
    EXPECT_EQ(npm.status, 7) << npm.err;
    EXPECT_EQ(npm.out, "[run]\n[dev]\n[--]\n[--port]\n[3000]\n[it's $HOME]\n" + bin.string() + "\n");
    EXPECT_EQ(npm.err, "");

    // No npx was written beside node and npm, so starting it fails with the system's own message.
    // The sentence gives the full path, which shows that the line's folder was chosen and that no
    // other npx on the computer was used in its place.
    auto missing = wyvel({"npx", "cowsay"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Couldn't run " + (bin / "npx").string() + ": No such file or directory\n");
}

// A Node site with no line chosen runs with the node of the daemon's PATH, and so do its tools.
TEST_F(CliCommands, NodeToolsInASiteWithNoLineUseTheNodeTheDaemonRunsItWith) {
    const auto node = platform_node();
    if (!node) GTEST_SKIP() << "node isn't on PATH";
    // The dev script in package.json is what makes this folder a Node site, although neither the
    // project nor the daemon's settings name a version.
    write(sites_ / "app" / "package.json", R"({"name": "app", "scripts": {"dev": "node server.js"}})");
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    auto ran = in(sites_ / "app", {"node", "-e", "console.log(process.execPath)"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // execPath is the file that really runs, with symbolic links resolved. The path found on PATH
    // may be such a link, so it is made canonical before the two are compared.
    EXPECT_EQ(ran.out, fs::canonical(*node).string() + "\n");

    // Outside a site that the daemon runs, a line must still be chosen.
    auto outside = in(sites_ / "blog", {"node", "-e", "1"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.err, "No Node version is set for this folder. Choose a default on the Runtimes screen, or add "
                           ".nvmrc, then try again.\n");
}

TEST_F(CliCommands, ServingAndVersionCommandsReportTheDaemonsNewSetting) {
    // The folder has to be there before a step can choose it as the one blog is served from.
    fs::create_directories(sites_ / "blog" / "web");
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    const std::string http = std::to_string(daemon_->http_port());
    struct Step {
        std::vector<std::string> args;
        std::string out;
    };
    const Step steps[] = {
        {{"docroot", "--site", "blog"}, "blog.test is served from the project folder\n"},
        {{"docroot", "web", "--site", "blog"}, "blog.test is served from web/\n"},
        {{"docroot", "auto", "--site", "blog"}, "blog.test is served from the folder Quenlo detects again\n"},
        {{"proxy", "http://LOCALHOST:5173/", "--site", "blog"},
         "blog.test sends requests to port 5173. Quenlo doesn't start that app.\n"},
        {{"proxy", "--site", "blog"}, "blog.test sends requests to port 5173. Quenlo doesn't start that app.\n"},
        {{"proxy", "off", "--site", "blog"}, "blog.test is served from its folder again\n"},
        {{"init", "--site", "shop"}, "Wrote " + (sites_ / "shop" / "wyvel.toml").string() + "\n"},
        {{"start", "shop", "blog", "shop"}, "Started http://shop.test:" + http + "\nStarted http://blog.test:" + http + "\n"},
        // The packaged PHP can't be compared with anything: that isn't up to date.
        {{"runtime", "updates"}, "No newer release was found, but not everything could be checked.\n"},
    };
    for (const auto& step : steps) {
        auto done = wyvel(step.args);
        EXPECT_EQ(done.status, 0) << step.args.front() << ": " << done.err;
        EXPECT_EQ(done.out, step.out) << step.args.front();
    }
    // The same command again, now for its other stream. What couldn't be checked goes to standard
    // error with the reason, while the status stays 0, as the loop above has just confirmed.
    EXPECT_EQ(wyvel({"runtime", "updates"}).err,
              "Couldn't check PHP: PHP comes from this system's packages here, so the system's own updates bring its new "
              "releases (`sudo apt-get upgrade`)\n");
    auto ca = wyvel({"ca"});
    EXPECT_EQ(ca.status, 0);
    // Printed exactly as the daemon sends it.
    EXPECT_EQ(ca.out, daemon_->call("GET", "/v1/ca").body);
    EXPECT_TRUE(ca.out.starts_with("-----BEGIN CERTIFICATE-----")) << ca.out;
}

TEST_F(CliCommands, ProcessCommandsChangeOneProcessAndRunWaitsForItsStatus) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    const fs::path shop = sites_ / "shop";
    struct Step {
        std::vector<std::string> args;
        std::string out;
    };
    // The order matters: sleeper is stopped and set to manual starts before the list, so its third
    // column is empty, and it is removed last. fails is only added here and stays for the run
    // below. All rows begin with "process", so the failure messages use the second word to tell
    // them apart.
    const Step steps[] = {
        {{"process", "add", "sh -c 'echo working; exit 3'", "--name", "fails", "--once"},
         "Added fails to shop.test. Run it: wyvel process run fails\n"},
        {{"process", "add", "sleep 30", "--name", "sleeper", "--on-visit"},
         "Added sleeper to shop.test. It starts on the first visit to shop.test since Quenlo or the site started.\n"
         "Start it now: wyvel process start sleeper\n"},
        {{"process", "start", "sleeper"}, "Started sleeper for shop.test\n"},
        {{"process", "stop", "sleeper"}, "Stopped sleeper for shop.test\n"},
        {{"process", "starts", "sleeper", "manually"}, "sleeper now starts only when you start it.\n"},
        {{"process", "list"},
         "fails          stopped   runs once       sh -c 'echo working; exit 3'\n"
         "sleeper        stopped                   sleep 30\n"},
        {{"process", "remove", "sleeper"}, "Removed sleeper from shop.test\n"},
    };
    for (const auto& step : steps) {
        auto done = in(shop, step.args);
        EXPECT_EQ(done.status, 0) << step.args[1] << ": " << done.err;
        EXPECT_EQ(done.out, step.out) << step.args[1];
    }
    // run stays until the process has ended and takes over its status, here the 3 from the
    // command's own exit. The announcement goes to standard output and the failure to standard
    // error.
    auto run = in(shop, {"process", "run", "fails"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Running fails for shop.test (wyvel logs proc:shop:fails -f)\n");
    EXPECT_TRUE(run.err.starts_with("Failed after ")) << run.err;
    // The time taken stands between "Failed after " and " s:" and differs from run to run, so the
    // text on either side of it is checked separately.
    EXPECT_NE(run.err.find(" s: exit status 3\n"), std::string::npos) << run.err;

    // What it printed is in its log, read by its source.
    auto logs = wyvel({"logs", "proc:shop:fails"});
    EXPECT_EQ(logs.status, 0) << logs.err;
    EXPECT_NE(logs.out.find("working\n"), std::string::npos) << logs.out;
}

TEST_F(CliCommands, OpenHandsTheAddressToTheDesktop) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    const fs::path stubs = work_.path() / "stubs";
    // Takes the place of the desktop's opener and writes its arguments to a file named after
    // itself, xdg-open.called in the same folder. printf adds no newline, so the file holds just
    // the address.
    write(stubs / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.called\"\n", executable);
    // Started as a Child of its own because run() has no way to change PATH. The stub's folder
    // comes first, so it wins over a real xdg-open and no browser opens during the test.
    Child child({{WYVEL_PATH, "open", "blog"},
                 {{"WYVEL_HOME", daemon_->home().string()}, {"PATH", stubs.string() + ":/usr/bin:/bin"}},
                 outside_});
    ASSERT_EQ(child.wait(30s), 0) << child.err();
    std::ifstream called(stubs / "xdg-open.called");
    // The empty braces stand for the end-of-stream iterator, so the whole file is read. A file
    // that doesn't exist gives an empty string, and the comparison fails.
    std::string address((std::istreambuf_iterator<char>(called)), {});
    EXPECT_EQ(address, "http://blog.test:" + std::to_string(daemon_->http_port()));
}

TEST_F(CliCommands, TasksAreAddedClaimedListedAndFinished) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    // The first task of a list gets id 1, and the commands that follow rely on it. The site is
    // written both as shop and as shop.test along the way, and both must reach the same list.
    auto added = wyvel({"task", "add", "Fix the cart", "--tag", "cart", "--priority", "high", "--site", "shop"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added task 1 to shop.test: Fix the cart\n");
    auto claimed = wyvel({"task", "claim", "1", "--by", "Claude Code", "--site", "shop.test"});
    ASSERT_EQ(claimed.status, 0) << claimed.err;
    EXPECT_EQ(claimed.out, "Claimed task 1 for 5 min: Fix the cart\n");
    auto listed = wyvel({"task", "list", "--site", "shop"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The mark in brackets is the task's state: [~] while it is claimed, [x] once it is done, and
    // [ ] for an open one, as the general list shows.
    EXPECT_EQ(listed.out, "[~]    1  !high  Fix the cart  #cart  claimed by Claude Code for 5 min\n");
    // Finished without --by, so it is recorded as done by "you", even though someone else had
    // claimed it. This depends on run() having removed the agent marker from the environment.
    auto done = wyvel({"task", "done", "1", "--site", "shop"});
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "Done: Fix the cart\n");
    auto shown = wyvel({"task", "show", "1", "--site", "shop"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Only the beginning is compared, because the task's history follows it. The claim must still
    // be found there after the task is done.
    EXPECT_TRUE(shown.out.starts_with("[x]    1  !high  Fix the cart  #cart  done by you\nAdded by you.\n")) << shown.out;
    EXPECT_NE(shown.out.find("Claude Code  claimed"), std::string::npos) << shown.out;

    auto unknown = wyvel({"task", "note", "9", "hello", "--site", "shop"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "shop.test has no task 9. List the tasks to see their ids.\n");
    // Unlike done, block doesn't fall back on "you" when --by is missing: it is refused and asks
    // who is acting.
    auto anonymous = wyvel({"task", "block", "1", "Need keys", "--site", "shop"});
    EXPECT_EQ(anonymous.status, 1);
    EXPECT_EQ(anonymous.err, "Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.\n");
}

// "@general" names the list that belongs to no site, from any folder.
TEST_F(CliCommands, TheGeneralTaskListIsNamedAtGeneral) {
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The rows run in order on one list: empty, one task added, a note, and the list again. Task 1
    // here doesn't collide with the numbering of any site's list, and the last row shows shop
    // still empty. "@General" is taken for a site name and evened out to general, which is how it
    // appears in the refusal.
    const Step steps[] = {
        {{"task", "list", "--site", "@general"}, 0, "General has no tasks. Add one with: wyvel task add \"…\"\n", ""},
        {{"task", "add", "Write the docs", "--site", "@general"}, 0, "Added task 1 to General: Write the docs\n", ""},
        {{"task", "note", "1", "Started", "--site", "@general"}, 0, "Added a note to task 1: Write the docs\n", ""},
        {{"task", "list", "--site", "@general"}, 0, "[ ]    1  Write the docs\n", ""},
        {{"task", "done", "2", "--site", "@general"}, 1, "", "General has no task 2. List the tasks to see their ids.\n"},
        // Only that exact name: a site can't be called so, and the lists stay apart.
        {{"task", "list", "--site", "@General"}, 1, "", "There's no site called general. Run `wyvel sites` to list them.\n"},
        {{"task", "list", "--site", "shop"}, 0, "shop.test has no tasks. Add one with: wyvel task add \"…\"\n", ""},
    };
    for (const auto& step : steps) {
        auto ran = wyvel(step.args);
        EXPECT_EQ(ran.status, step.status) << step.args[1] << " " << step.args[2];
        EXPECT_EQ(ran.out, step.out) << step.args[1] << " " << step.args[2];
        EXPECT_EQ(ran.err, step.err) << step.args[1] << " " << step.args[2];
    }
    const auto boards = json::parse(daemon_->call("GET", "/v1/tasks").body);
    // Stops the test before the lookups below when there is no list: indexing an empty constant
    // array is undefined. The general list is expected in first place.
    ASSERT_TRUE(boards.is_array() && !boards.empty()) << boards.dump();
    EXPECT_EQ(boards[0]["site"], "@general") << boards.dump();
    EXPECT_EQ(boards[0]["tasks"][0]["title"], "Write the docs") << boards.dump();
}

TEST_F(CliCommands, ServicesBackupsAndTheProjectFileAreShown) {
    // One process means one command, which is the number named in the "Not trusted" line further
    // down. The file is written before the daemon starts, so it is there from the first look.
    write(sites_ / "blog" / "wyvel.toml", "[processes.worker]\ncommand = \"sleep 100\"\n");
    start("parked = [" + json(sites_.string()).dump() + "]\n");
    auto services = wyvel({"service", "list", "--json"});
    ASSERT_EQ(services.status, 0) << services.err;
    EXPECT_TRUE(json::parse(services.out).is_array()) << services.out;
    auto unknown = wyvel({"service", "stop", "nosuch"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_FALSE(unknown.err.empty());
    EXPECT_EQ(unknown.out, "");

    auto backups = wyvel({"backup", "list"});
    ASSERT_EQ(backups.status, 0) << backups.err;
    EXPECT_TRUE(backups.out.starts_with("Folder: ")) << backups.out;

    auto project = wyvel({"project", "--site", "shop"});
    ASSERT_EQ(project.status, 0) << project.err;
    EXPECT_EQ(project.out, "shop.test has no wyvel.toml. Run `wyvel init` to write one from its settings.\n");
    // Read straight after init, long before the folder watch looks again.
    auto init = wyvel({"init", "--site", "shop"});
    ASSERT_EQ(init.status, 0) << init.err;
    auto written = wyvel({"project", "--site", "shop"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.out.find("Read from wyvel.toml.\n"), std::string::npos) << written.out;
    // The daemon's whole report reads as the record it writes.
    auto applied = wyvel({"project", "apply", "--yes", "--site", "shop"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_TRUE(applied.out.starts_with("Applied wyvel.toml\n")) << applied.out;
    // blog's file came with the folder and starts a program, so it is shown but marked as not
    // trusted.
    auto view = wyvel({"project", "--site", "blog"});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_NE(view.out.find("Read from wyvel.toml.\n"), std::string::npos) << view.out;
    EXPECT_NE(view.out.find("Not trusted: it runs 1 command. Run `wyvel project trust` to review it."), std::string::npos)
        << view.out;
    // A command started by a test isn't someone typing at a terminal, so trust is refused with
    // status 1 and the sentence points to the two ways a person can give it.
    auto trust = wyvel({"project", "trust", "--site", "blog"});
    EXPECT_EQ(trust.status, 1);
    EXPECT_EQ(trust.err, "Trusting a folder needs you at a terminal. Run `wyvel project trust` yourself, or trust it in "
                         "the site's settings in Quenlo.\n");
}

} // namespace
} // namespace wyvel::e2e
