// PHP lines installed from a stand-in PHP builds site over HTTPS. Its builds are small archives
// whose php and php-cgi wrap this system's PHP 8.2, so the line names (8.3) are only labels:
// what is real is the listing's choice, the download checks, the start check, the swap and its
// recovery, and a site answering through the installed line.
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"
#include "tests/support/test_daemon.hpp"
#include "tests/support/xdebug_sources.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
namespace fixture = wyvel::testing;

// The wrappers in build_entries exec both of these binaries, so one without the other isn't enough
// and SetUp skips the test.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

// A file that can't be opened reads as an empty string, not an error, so a comparison with a
// version or digest then simply fails.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An ofstream doesn't create folders, so the parents are made first. The temporary stream closes
// at the end of its statement, which leaves the text on disk before the caller goes on.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// exec replaces the shell, so the caller sees PHP's own exit status, and the quoted "$@" keeps
// arguments with spaces whole.
const std::string wrapper = "exec /usr/bin/php8.2 \"$@\"";

// The entries of a build whose php runs `php_body`.
std::vector<fixture::TestEntry> build_entries(const std::string& php_body) {
    // `php_body` can break php alone: php-cgi still runs the system's binary whatever the body is.
    // Both scripts carry mode 0755 because a script without an execute bit can't be run by its
    // path.
    return {{"php", "#!/bin/sh\n" + php_body + "\n", fixture::EntryType::file, 0755},
            {"php-cgi", "#!/bin/sh\nexec /usr/bin/php-cgi8.2 \"$@\"\n", fixture::EntryType::file, 0755}};
}

// `done` is called again and again, 100 ms apart, so it must bear repeated calls. The steady clock
// keeps the limit unaffected by changes to the system time.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and gives even a zero limit one check.
    return done();
}

class PhpInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the optionals
        // that are still empty here are never used.
        if (!has_php()) GTEST_SKIP() << "php8.2-cli and php8.2-cgi are missing";
        if (!fixture::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        // The CA comes before the publisher, which takes its identity from it. Its bundle then
        // goes into the overrides as `extraCa`, so the daemon can verify the publisher's HTTPS
        // certificate.
        ca_ = fixture::make_test_ca(work_.path() / "ca");
        publisher_.emplace(ca_.identity);
        key_ = fixture::make_minisign_key(work_.path() / "keys");
        // All four origins lead to the one publisher, so its routes and its request log cover them
        // all. `buildsKey` is the public half of the key that list_extension signs with.
        json overrides{{"origins",
                        {{"php", publisher_->origin()},
                         {"quenlo", publisher_->origin()},
                         {"phpSource", publisher_->origin()},
                         {"xdebug", publisher_->origin()}}},
                       {"buildsKey", key_.public_b64},
                       {"extraCa", ca_.bundle.string()}};
        std::ofstream(work_.path() / "publishers.json") << overrides.dump();
        // Both lists start as 404. A test that needs the builds list replaces the second route
        // through list_extension.
        publisher_->route("/downloads/qa/releases.json", fixture::status_reply(404));
        publisher_->route("/builds/manifest.json", fixture::status_reply(404));
        // PHP_VERSION is that of the PHP really running, so a site on the 8.3 line still prints
        // 8.2.x. That is why the tests look for "blog on PHP 8.2.".
        write(work_.path() / "blog" / "public" / "index.php", "<?php echo 'blog on PHP ', PHP_VERSION;\n");
        home_ = work_.path() / "home";
        fs::create_directories(home_);
    }

    // Serves a zip build at /downloads/releases/<name>, `pause` before each piece; returns its digest.
    std::string serve(const std::string& name, const std::vector<fixture::TestEntry>& entries,
                      std::chrono::milliseconds pause = 0ms) {
        // The tests often call this inside list_release's argument list. Arguments are evaluated
        // before the call, so the archive is routed before the listing names it.
        const auto file = work_.path() / "served" / name;
        fs::create_directories(file.parent_path());
        fixture::write_python_archive(file, fixture::ArchiveFormat::zip, entries);
        auto reply = fixture::ok_reply(fixture::file_bytes(file));
        reply.pause = pause;
        publisher_->route("/downloads/releases/" + name, std::move(reply));
        // The digest is taken from the same file whose bytes the route serves, so the two agree.
        return fixture::sha256sum(file);
    }

    void list_release(const std::string& minor, const std::string& version, const std::string& zip,
                      const std::string& digest) {
        // `listing_` lives as long as the test, and a second call for the same minor replaces its
        // entry: after 8.3.1 and then 8.3.2, 8.3.2 alone is offered. The route is set again each
        // time, because it serves the text dumped at that moment.
        listing_[minor] = {{"version", version}, {"nts-vs17-x64", {{"zip", {{"path", zip}, {"sha256", digest}}}}}};
        publisher_->route("/downloads/releases/releases.json", fixture::ok_reply(listing_.dump()));
    }

    // Quenlo's signed builds list with one extension build for 8.3.
    void list_extension(const std::string& url, const std::string& digest) {
        // json::array keeps a list of one build an array. In nlohmann's plain braces, a list whose
        // items are all pairs starting with a string becomes an object.
        json list{{"version", 1},
                  {"builds", json::array({{{"name", "php-ext-apcu"}, {"version", "5.1.24+php8.3"}, {"os", "linux"},
                                           {"arch", "x86_64"},
                                           {"files", json::array({{{"url", url}, {"sha256", digest}, {"size", 1}}})}}})}};
        // The list is dumped once, and the same text is both served and signed, since the
        // signature covers exact bytes.
        const auto text = list.dump();
        publisher_->route("/builds/manifest.json", fixture::ok_reply(text));
        publisher_->route("/builds/manifest.json.sig",
                          fixture::ok_reply(fixture::minisign_signature(work_.path(), key_, text)));
    }

    void start_daemon() {
        // On a second call emplace destroys the earlier daemon before it builds the new one.
        // `home_` is reused, so installed lines carry over to the next start, while the settings
        // begin again from the config given here.
        daemon_.emplace(DaemonOptions{.home = home_,
                                      .env = {{"WYVEL_PUBLISHERS", (work_.path() / "publishers.json").string()},
                                              {"WYVEL_LOG", "info,php=debug"}},
                                      .config = "php_version = \"8.3\"\n"});
        ASSERT_TRUE(daemon_->healthy());
    }

    // --resolve points the site's name at this machine for this one curl, so no DNS or hosts entry
    // is needed. Curl's 60 s limit ends before the 70 s wait. Errors go to stderr, so a failed
    // connection returns an empty string.
    std::string visit() {
        Child curl({{"/usr/bin/curl", "-sS", "--max-time", "60", "--resolve",
                     "blog.test:" + std::to_string(daemon_->http_port()) + ":127.0.0.1",
                     "http://blog.test:" + std::to_string(daemon_->http_port()) + "/"},
                    {}});
        curl.wait(70s);
        return curl.out();
    }

    // An unlisted line gives a null JSON value. Its ["installed"] is null too, which equals
    // neither true nor false, so a check on a missing line fails either way.
    json php_entry(const std::string& minor) {
        const auto state = json::parse(daemon_->call("GET", "/v1/state").body);
        for (const auto& entry : state["runtimes"])
            if (entry["name"] == "PHP" && entry["version"] == minor) return entry;
        return json();
    }

    fs::path line(const std::string& minor) const { return home_ / "runtimes" / "php" / minor; }

    // The second search starts where the message was found, so a "php=8.3" logged earlier doesn't
    // count. Output and errors are joined because the log may be on either stream.
    bool logged_default_php_failure() {
        const auto log = daemon_->process().out() + daemon_->process().err();
        const auto at = log.find("couldn't install the default PHP");
        return at != std::string::npos && log.find("php=8.3", at) != std::string::npos;
    }

    // Members are destroyed in reverse order: the daemon goes first, while the publisher it talks
    // to and the folder holding its home still exist.
    TempFolder work_;
    fixture::TestCa ca_;
    std::optional<fixture::Publisher> publisher_;
    fixture::MinisignKey key_;
    json listing_ = json::object();
    fs::path home_;
    std::optional<TestDaemon> daemon_;
};

TEST_F(PhpInstall, AListedLineInstallsAndASiteAnswersThroughIt) {
    // A build of a few pieces, sent slowly, so the install's progress can be seen.
    auto entries = build_entries(wrapper);
    std::string filler;
    // The digits are scattered so that compression can't shrink the archive to almost nothing. The
    // unsigned product wraps at 2^32: i = 1 gives 427799, and i = 2 wraps to 1013904226 and gives
    // 901187.
    for (unsigned i = 0; filler.size() < 100'000; ++i) filler += std::to_string(i * 2654435761u % 1000003u);
    entries.push_back({"lib/filler.txt", filler});
    const auto digest = serve("php-8.3.1-nts-Win32-vs17-x64.zip", entries, 250ms);
    // Nothing is listed yet: the start's install of the default line fails, is logged and
    // leaves the line to be installed on request.
    start_daemon();
    ASSERT_TRUE(eventually([&] { return logged_default_php_failure(); })) << "no warning about the default PHP";
    EXPECT_EQ(php_entry("8.3")["installed"], false);
    // Published after the failure is in the log, so the start's own attempt can't find the listing
    // and do the install that the request below is meant to do.
    list_release("8.3", "8.3.1", "php-8.3.1-nts-Win32-vs17-x64.zip", digest);

    Answer installed;
    // The call answers when the install is over, so it runs on its own thread while this one polls
    // the progress.
    std::thread install([&] { installed = daemon_->call("POST", "/v1/runtimes/PHP/8.3/install"); });
    std::optional<double> seen;
    // The progress may be absent at first, so other types are ignored. The result isn't asserted
    // here, because returning early would leave the thread unjoined.
    eventually([&] {
        auto progress = php_entry("8.3")["progress"];
        if (progress.is_number()) seen = progress.get<double>();
        return seen && *seen > 0.0 && *seen < 1.0;
    });
    // The join comes before any ASSERT: leaving the test with a joinable std::thread would call
    // std::terminate. It also makes `installed` readable, since its writer has finished.
    install.join();
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_TRUE(seen && *seen > 0.0 && *seen < 1.0) << "no progress was shown between start and end";
    EXPECT_EQ(slurp(line("8.3") / "VERSION"), "8.3.1");
    EXPECT_EQ(slurp(line("8.3") / "ARCHIVES"), digest);
    auto entry = php_entry("8.3");
    EXPECT_EQ(entry["installed"], true);
    EXPECT_FALSE(entry.contains("progress"));
    // One request in all: the failed start had no listing to learn the archive's name from.
    EXPECT_EQ(publisher_->requests_for("/downloads/releases/php-8.3.1-nts-Win32-vs17-x64.zip").size(), 1u);

    // A line the listing doesn't offer has no build here.
    auto missing = daemon_->call("POST", "/v1/runtimes/PHP/8.4/install");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(json::parse(missing.body)["error"], "No PHP 8.4 build for linux/x86_64");

    auto linked = daemon_->call("POST", "/v1/link",
                                json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump());
    ASSERT_EQ(linked.status, 200) << linked.body;
    auto page = visit();
    EXPECT_TRUE(page.starts_with("blog on PHP 8.2.")) << page;
    // The site's line is the listed one: the packaged line was never installed.
    EXPECT_FALSE(fs::exists(line("8.2")));
}

TEST_F(PhpInstall, UpdatesAreOfferedAndABuildThatCantStartLeavesTheInstalledOne) {
    list_release("8.3", "8.3.1", "php-8.3.1.zip", serve("php-8.3.1.zip", build_entries(wrapper)));
    start_daemon();
    ASSERT_EQ(daemon_->call("POST", "/v1/runtimes/PHP/8.3/install").status, 200);
    ASSERT_EQ(daemon_->call("POST", "/v1/link", json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump()).status, 200);
    ASSERT_TRUE(visit().starts_with("blog on PHP 8.2."));
    // The exact comparison also shows that there is no `checkedAtMs` before the first check.
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/runtimes/updates").body),
              (json{{"updates", json::array()}, {"errors", json::array()}}));

    // The listing now offers 8.3.2: the check reports it, GET keeps it, the state counts it.
    auto broken = build_entries("echo 'php: error while loading shared libraries: libmissing.so.1' >&2; exit 127");
    list_release("8.3", "8.3.2", "php-8.3.2.zip", serve("php-8.3.2.zip", broken));
    auto checked = daemon_->call("POST", "/v1/runtimes/updates");
    ASSERT_EQ(checked.status, 200) << checked.body;
    const auto report = json::parse(checked.body);
    EXPECT_EQ(report["updates"],
              json::parse(R"([{"name":"PHP","version":"8.3","installed":"8.3.1","latest":"8.3.2","rebuilt":false}])"));
    EXPECT_EQ(report["errors"], json::array());
    EXPECT_TRUE(report.contains("checkedAtMs"));
    // The report is equal down to its `checkedAtMs`, so GET returned the kept one and didn't check
    // again.
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/runtimes/updates").body), report);
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/state").body)["runtimeUpdates"], 1);

    // 8.3.2 can't load its libraries: the update is refused and 8.3.1 keeps serving.
    auto refused = daemon_->call("POST", "/v1/runtimes/PHP/8.3/update");
    EXPECT_EQ(refused.status, 500);
    // The text in parentheses is the line that the broken php wrote to stderr.
    EXPECT_EQ(json::parse(refused.body)["error"],
              "PHP 8.3 can't start on this computer (php: error while loading shared libraries: libmissing.so.1), so "
              "it wasn't installed.");
    EXPECT_EQ(slurp(line("8.3") / "VERSION"), "8.3.1");
    EXPECT_FALSE(fs::exists(home_ / "runtimes" / "php" / "8.3.download"));
    EXPECT_FALSE(php_entry("8.3").contains("progress"));
    EXPECT_TRUE(visit().starts_with("blog on PHP 8.2."));
    // A refused update stays on offer.
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/runtimes/updates").body)["updates"].size(), 1u);

    // A good 8.3.3 goes in; the offer is gone and the site answers from the new build.
    list_release("8.3", "8.3.3", "php-8.3.3.zip", serve("php-8.3.3.zip", build_entries(wrapper)));
    ASSERT_EQ(json::parse(daemon_->call("POST", "/v1/runtimes/updates").body)["updates"][0]["latest"], "8.3.3");
    auto updated = daemon_->call("POST", "/v1/runtimes/PHP/8.3/update");
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(slurp(line("8.3") / "VERSION"), "8.3.3");
    // The offer goes away with the update itself, with no new check in between.
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/runtimes/updates").body)["updates"], json::array());
    EXPECT_TRUE(visit().starts_with("blog on PHP 8.2."));
    // Nothing newer: nothing is downloaded.
    ASSERT_EQ(daemon_->call("POST", "/v1/runtimes/PHP/8.3/update").status, 200);
    EXPECT_EQ(publisher_->requests_for("/downloads/releases/php-8.3.3.zip").size(), 1u);
    EXPECT_EQ(json::parse(daemon_->call("POST", "/v1/runtimes/PHP/8.4/update").body)["error"], "PHP 8.4 isn't installed");
}

TEST_F(PhpInstall, ARebuiltBuildThatCantStartLeavesTheInstalledOneServing) {
    const auto digest = serve("php-8.3.1.zip", build_entries(wrapper));
    list_release("8.3", "8.3.1", "php-8.3.1.zip", digest);
    start_daemon();
    ASSERT_EQ(daemon_->call("POST", "/v1/runtimes/PHP/8.3/install").status, 200);
    ASSERT_EQ(daemon_->call("POST", "/v1/link", json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump()).status, 200);
    ASSERT_TRUE(visit().starts_with("blog on PHP 8.2."));
    ASSERT_EQ(daemon_->stop(), 0);

    // Quenlo's rebuilt 8.3.1 adds an extension archive whose php can't load its libraries. The
    // check at the next start downloads it, refuses it, and keeps the installed build.
    auto broken = build_entries("echo 'php: error while loading shared libraries: libmissing.so.1' >&2; exit 127");
    // This file marks the refused build: finding it in the installed line would mean that the swap
    // took place.
    broken.push_back({"ext/apcu.so", "so"});
    const auto ext_url = publisher_->origin() + "/downloads/releases/apcu.zip";
    list_extension(ext_url, serve("apcu.zip", broken));
    start_daemon();
    // The download is awaited first, because the staging folder is also absent before the check
    // begins, and the next wait would then pass at once.
    ASSERT_TRUE(eventually([&] { return !publisher_->requests_for("/downloads/releases/apcu.zip").empty(); }));
    const auto staging = home_ / "runtimes" / "php" / "8.3.download";
    ASSERT_TRUE(eventually([&] { return !fs::exists(staging); }));
    EXPECT_EQ(slurp(line("8.3") / "ARCHIVES"), digest);
    EXPECT_FALSE(fs::exists(line("8.3") / "ext" / "apcu.so"));
    EXPECT_FALSE(fs::exists(home_ / "runtimes" / "php" / "8.3.old"));
    // The settings file was written afresh for this start: the site is linked again.
    ASSERT_EQ(daemon_->call("POST", "/v1/link", json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump()).status, 200);
    const auto page = visit();
    EXPECT_TRUE(page.starts_with("blog on PHP 8.2.")) << page;
}

TEST_F(PhpInstall, AMissingDefaultLineInstallsAtStartAndOnlyThen) {
    const auto digest = serve("php-8.3.1.zip", build_entries(wrapper));
    list_release("8.3", "8.3.1", "php-8.3.1.zip", digest);
    start_daemon();
    ASSERT_TRUE(eventually([&] { return php_entry("8.3")["installed"] == true; }));
    EXPECT_EQ(slurp(line("8.3") / "ARCHIVES"), digest);
    EXPECT_FALSE(logged_default_php_failure());
    ASSERT_EQ(daemon_->stop(), 0);

    // Installed now: the next start downloads nothing.
    start_daemon();
    ASSERT_EQ(daemon_->call("POST", "/v1/link", json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump()).status, 200);
    EXPECT_TRUE(visit().starts_with("blog on PHP 8.2."));
    // The publisher outlives both daemons, so the count covers both starts.
    EXPECT_EQ(publisher_->requests_for("/downloads/releases/php-8.3.1.zip").size(), 1u);
}

TEST_F(PhpInstall, AnUnfinishedSwapIsPutBackAtTheNextStart) {
    // The daemon stopped between the two renames: the old build sits aside, the new one staged.
    const auto aside = home_ / "runtimes" / "php" / "8.3.old";
    for (const auto& e : build_entries(wrapper)) {
        write(aside / e.name, e.content);
        // write() creates plain files, and without the execute bit the put-back build couldn't
        // run.
        fs::permissions(aside / e.name, fs::perms::owner_all);
    }
    // No listing is served in this test, so an 8.3.0 found later can only have come from the
    // folder set aside.
    write(aside / "VERSION", "8.3.0");
    write(home_ / "runtimes" / "php" / "8.3.download" / "php", "half a build");
    start_daemon();
    ASSERT_TRUE(eventually([&] { return fs::exists(line("8.3") / "VERSION"); }));
    EXPECT_EQ(slurp(line("8.3") / "VERSION"), "8.3.0");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(php_entry("8.3")["installed"], true);
    // The put-back build serves the site.
    ASSERT_EQ(daemon_->call("POST", "/v1/link", json{{"name", "blog"}, {"path", (work_.path() / "blog").string()}}.dump()).status, 200);
    EXPECT_TRUE(visit().starts_with("blog on PHP 8.2."));
}


TEST_F(PhpInstall, XdebugIsBuiltFromSourceForALineNoPackageProvides) {
    list_release("8.3", "8.3.1", "php-8.3.1.zip", serve("php-8.3.1.zip", build_entries(wrapper)));
    fixture::serve_xdebug_sources(*publisher_, work_.path() / "sources", "8.3.1", "3.5.3");
    start_daemon();
    auto on = daemon_->call("POST", "/v1/php/8.3/xdebug", R"({"enabled":true})");
    ASSERT_EQ(on.status, 200) << on.body;
    // The expected content is plain text, so this checks that the build ran and its result was put
    // in place, not that PHP can load it.
    EXPECT_EQ(slurp(line("8.3") / "xdebug.so"), "module");
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/state").body)["xdebug"]["versions"], json({"8.3"}));
    EXPECT_EQ(php_entry("8.3")["xdebug"], true);
    EXPECT_FALSE(php_entry("8.3").contains("xdebugStatus"));

    // Built once: turning it on again fetches nothing.
    publisher_->forget_requests();
    ASSERT_EQ(daemon_->call("POST", "/v1/php/8.3/xdebug", R"({"enabled":true})").status, 200);
    EXPECT_TRUE(publisher_->requests_for("/files/xdebug-3.5.3.tgz").empty());
}

} // namespace
} // namespace wyvel::e2e
