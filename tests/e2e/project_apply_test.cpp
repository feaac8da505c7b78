// Applying a site's project file: refused for an untrusted folder that runs something unless the
// user trusts it with the fingerprint they reviewed, refused when what it replaces changed since
// the review, and otherwise the file's settings win, its services are brought up and its kept
// processes start. Dismissing the offer holds until the file's settings change.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include "core/config/trust_file.hpp"
#include "core/project/trust_digest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using testing::write_file;

// Two tests compare this sentence exactly, so it must change together with the daemon's wording. A
// file that only sets variables gets a different sentence, as the env row further down shows.
constexpr const char* runs_commands = "wyvel.toml runs commands or starts services. Trust this folder to apply it.";

// Parsing runs with exceptions off, so a body that isn't JSON becomes a discarded value, fails
// is_object() and is returned raw. A mismatch then prints what the daemon really sent instead of
// ending in a parse error.
std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

// A file that can't be opened gives an empty string, not an error.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks for an id such as proc:shop:queue in the list from /v1/running. An answer that is no array
// counts as nothing running, and an item without an id never matches a real one.
bool running(const json& items, const std::string& id) {
    if (!items.is_array()) return false;
    for (const auto& item : items)
        if (item.value("id", "") == id) return true;
    return false;
}

// A parked folder with shop (a project file that runs things) and plain (no project file).
class ProjectApply : public ::testing::Test {
protected:
    // The config has to come in through the constructor because the daemon is a member and so is
    // built before SetUp runs. Derived fixtures pass TOML text here; without it the option stays
    // empty.
    explicit ProjectApply(std::optional<std::string> config = std::nullopt) : daemon({.config = std::move(config)}) {}

    // Parking is left to the tests, so that each can write its project files and extra site
    // folders first.
    void SetUp() override {
        shop = work.path() / "Sites" / "shop";
        write_file(shop / "index.html", "shop");
        write_file(shop.parent_path() / "plain" / "index.html", "plain");
        ASSERT_TRUE(daemon.healthy());
    }

    // Parks the folder above shop, which is why tests can address sibling folders such as plain,
    // env or next as sites by their folder name. A failed ASSERT here leaves only this helper, not
    // the test that called it.
    void park() {
        auto parked = daemon.call("POST", "/v1/park", json{{"path", shop.parent_path().string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // The queue command appends its shell's pid to queue.pid and then uses exec, so the sleep
    // keeps that pid and can be killed by it. Several starts leave several lines, hence the loop;
    // with no such file it kills nothing.
    void TearDown() override {
        std::ifstream in(shop / "queue.pid");
        for (int pid = 0; in >> pid;) ::kill(pid, SIGKILL);
    }

    Answer apply(const json& body, const std::string& site = "shop") const {
        return daemon.call("POST", "/v1/sites/" + site + "/project/apply", body.dump());
    }

    // Asks the daemon anew on each call, so a test can compare the view before and after a step.
    json status() const { return json::parse(daemon.call("GET", "/v1/sites/shop/project").body, nullptr, false); }

    // Counts the records in the daemon's home folder, so the tests check what was stored and not
    // only what the API answered.
    std::size_t trust_records() const { return config::read_trust_file(daemon.home()).folders.size(); }

    // Members are destroyed in reverse order, so the daemon goes before the folder holding its
    // sites.
    TempFolder work;
    fs::path shop;
    TestDaemon daemon;
};

TEST_F(ProjectApply, AnUntrustedFolderRunsNothingUntilTrustedThenItsKeptProcessesStart) {
    // Three cases in one file: queue is to be kept running, seed is too but also has once and must
    // not be started, and oracle is a service that can't be provided.
    write_file(shop / "wyvel.toml",
               "[processes.queue]\nname = \"Queue\"\ncommand = \"echo $$ >> queue.pid; exec sleep 300\"\n"
               "keep_running = true\n"
               "[processes.seed]\ncommand = \"echo seeded\"\nkeep_running = true\nonce = true\n"
               "[services]\noracle = \"19\"\n");
    park();

    auto refused = apply(json::object());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), runs_commands);
    // Trust without a fingerprint is refused as well, but with the sentence about a changed
    // review. After both refusals there must be no trust record and no running process.
    auto unreviewed = apply({{"trust", true}});
    EXPECT_EQ(unreviewed.status, 400);
    EXPECT_EQ(error_of(unreviewed),
              "What this folder runs changed after you reviewed it, so it wasn't trusted. Review it again, then trust it.");
    EXPECT_EQ(trust_records(), 0u);
    EXPECT_EQ(daemon.call("GET", "/v1/running").body, "[]");

    const std::string fingerprint = status()["fingerprint"];
    auto applied = apply({{"trust", true}, {"fingerprint", fingerprint}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    // Every list is there, in this order, also when empty.
    EXPECT_EQ(applied.body.find(R"({"cleared":[],"installed":[],"services":[],"started":["Queue"],"problems":[")"), 0u)
        << applied.body;
    const auto report = json::parse(applied.body);
    ASSERT_EQ(report["problems"].size(), 1u) << applied.body;
    // The service that can't run is reported inside a 200 answer; it undoes neither the trust
    // record nor the start of queue.
    EXPECT_TRUE(report["problems"][0].get<std::string>().starts_with("wyvel.toml asks for oracle, which Quenlo can't run."))
        << applied.body;
    EXPECT_EQ(trust_records(), 1u);
    EXPECT_EQ(status()["trust"], "trusted");
    // The id is built from the table key queue, while the started list shows the display name
    // Queue.
    EXPECT_TRUE(running(json::parse(daemon.call("GET", "/v1/running").body), "proc:shop:queue"))
        << daemon.call("GET", "/v1/running").body;
    EXPECT_FALSE(running(json::parse(daemon.call("GET", "/v1/running").body), "proc:shop:seed"));

    // Trusted now: the fingerprint is not looked at, and a running process isn't started twice.
    auto again = apply({{"trust", true}, {"fingerprint", "outdated"}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body)["started"], json::array());
}

TEST_F(ProjectApply, RefusalsNameWhatIsMissing) {
    write_file(shop.parent_path() / "env" / "index.html", "env");
    write_file(shop.parent_path() / "env" / "wyvel.local.toml", "[env]\nMODE = \"dev\"\n");
    write_file(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 300\"\nkeep_running = true\n");
    park();

    struct Refusal {
        std::string site;
        int status;
        std::string error;
    };
    // Each row gets further than the one before: no such site, a site without a project file, a
    // file that only needs trust for its variables, and one that runs commands.
    const Refusal refusals[] = {
        {"nowhere", 404, "There's no site called nowhere"},
        {"plain", 400, "plain.test has no wyvel.toml. Add one with wyvel init."},
        // Only the local file, and it only sets variables: the sentence still names wyvel.toml.
        {"env", 400, "wyvel.toml sets environment variables for this site. Trust this folder to apply it."},
        {"shop", 400, runs_commands},
    };
    for (const auto& r : refusals) {
        auto answer = apply(json::object(), r.site);
        EXPECT_EQ(answer.status, r.status) << r.site << ": " << answer.body;
        EXPECT_EQ(error_of(answer), r.error) << r.site;
    }

    // A stale review trusts nothing, even with the right fingerprint.
    auto stale = apply({{"trust", true}, {"fingerprint", status()["fingerprint"]}, {"replace", {"php"}}});
    // A replace list that doesn't match gives 409, while missing trust gives 400. The record count
    // below shows the request's trust was not stored on the way to the refusal.
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(error_of(stale),
              "Quenlo's PHP setting for shop.test no longer hides wyvel.toml's. Look at what Apply replaces again, "
              "then apply.");
    EXPECT_EQ(trust_records(), 0u);
}

// The site's own docroot and HTTPS hide the file's.
class ProjectApplyReplaces : public ProjectApply {
protected:
    // These values differ from the project file the test writes (web against public, true against
    // false), so both keys show up in replaces.
    ProjectApplyReplaces() : ProjectApply("[sites.shop]\ndocroot = \"web\"\nsecure = true\nsecure_chosen = true\n") {}
};

TEST_F(ProjectApplyReplaces, OnlyWhatTheUserAgreedToIsReplaced) {
    write_file(shop / "public" / "index.html", "public");
    write_file(shop / "web" / "index.html", "web");
    write_file(shop / "wyvel.toml", "docroot = \"public\"\nsecure = false\n");
    park();
    auto view = status();
    ASSERT_EQ(view["replaces"].size(), 2u) << view.dump();
    EXPECT_EQ(view["offer"], true);

    struct Mismatch {
        json replace;
        std::string error;
    };
    // The agreed keys must equal the set that is really hidden, here docroot and secure. Agreeing
    // to docroot alone leaves secure over, so the error names HTTPS only; agreeing to four keys
    // leaves colour and php over, so it names those two.
    const Mismatch mismatches[] = {
        {json::array(),
         "Quenlo's document root and HTTPS settings for shop.test now hide wyvel.toml's, so Apply would replace them "
         "too. Look at what Apply replaces again, then apply."},
        {{"docroot"},
         "Quenlo's HTTPS setting for shop.test now hides wyvel.toml's, so Apply would replace it too. Look at what "
         "Apply replaces again, then apply."},
        // A text that is no setting key is shown as it stands.
        {{"docroot", "secure", "colour", "php"},
         "Quenlo's colour and PHP settings for shop.test no longer hide wyvel.toml's. Look at what Apply replaces "
         "again, then apply."},
    };
    const auto config_before = read_text(daemon.home() / "config.toml");
    for (const auto& m : mismatches) {
        auto answer = apply({{"replace", m.replace}});
        EXPECT_EQ(answer.status, 409) << m.replace.dump() << ": " << answer.body;
        EXPECT_EQ(error_of(answer), m.error) << m.replace.dump();
    }
    // Comparing the whole text proves that none of the refused calls changed the config, not even
    // for the keys that did match.
    EXPECT_EQ(read_text(daemon.home() / "config.toml"), config_before);

    // The order and repeats of the agreed keys don't matter; nothing here needs trust.
    auto applied = apply({{"replace", {"secure", "docroot", "secure"}}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    // Three agreed entries come back as two, each key once. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(json::parse(applied.body)["cleared"], (json{"docroot", "secure"}));
    const auto config_after = read_text(daemon.home() / "config.toml");
    // Apply takes the site's own docroot out of the daemon's config instead of copying the file's
    // value in, so wyvel.toml becomes the source.
    EXPECT_EQ(config_after.find("docroot"), std::string::npos) << config_after;
    view = status();
    EXPECT_EQ(view["replaces"], json::array());
    EXPECT_EQ(view["trust"], "untrusted");
    EXPECT_EQ(view["sources"]["docroot"], "wyvel.toml");
}

TEST_F(ProjectApply, AnUntrustedFolderThatOnlyPicksPhpGetsItInstalled) {
    if (!fs::exists("/usr/bin/php-cgi8.2") || !fs::exists("/usr/bin/php8.2"))
        GTEST_SKIP() << "php8.2-cli and php8.2-cgi are missing";
    write_file(shop / "index.php", "<?php echo 'shop';");
    write_file(shop / "wyvel.toml", "php = \"8.2\"\n");
    write_file(shop.parent_path() / "next" / "index.php", "<?php echo 'next';");
    // No builds site answers here, so a line the system doesn't package can't be installed.
    write_file(shop.parent_path() / "next" / "wyvel.toml", "php = \"8.4\"\n");
    park();

    auto applied = apply(json::object());
    ASSERT_EQ(applied.status, 200) << applied.body;
    // The daemon may have set up its default line, 8.2, by itself before this call.
    auto first = json::parse(applied.body);
    const auto installed = first["installed"];
    // Braces around one string build a one-element array, not a string, so this compares list with
    // list.
    EXPECT_TRUE(installed == json::array() || installed == json{"PHP 8.2"}) << applied.body;
    // Only this list may vary, so it is removed and the rest can be compared exactly.
    first.erase("installed");
    EXPECT_EQ(first, (json{{"cleared", json::array()}, {"services", json::array()}, {"started", json::array()},
                           {"problems", json::array()}}));
    EXPECT_EQ(trust_records(), 0u);
    auto again = apply(json::object());
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body)["installed"], json::array()) << "an installed line isn't installed again";

    auto failed = apply(json::object(), "next");
    ASSERT_EQ(failed.status, 200) << failed.body;
    const auto report = json::parse(failed.body);
    EXPECT_EQ(report["installed"], json::array());
    ASSERT_EQ(report["problems"].size(), 1u) << failed.body;
    // A failed install still answers 200 and appears as a problem. Only the start of the text is
    // fixed here, as the reason follows it.
    EXPECT_TRUE(report["problems"][0].get<std::string>().starts_with("Couldn't install PHP 8.4: ")) << failed.body;
}

TEST_F(ProjectApply, ADismissedOfferReturnsWhenTheFileChanges) {
    write_file(shop / "wyvel.toml", "[env]\nMODE = \"dev\"\n");
    park();
    ASSERT_EQ(status()["offer"], true);

    auto dismissed = daemon.call("POST", "/v1/sites/shop/project/dismiss");
    ASSERT_EQ(dismissed.status, 200) << dismissed.body;
    EXPECT_EQ(dismissed.body, R"({"ok":true})");
    EXPECT_EQ(status()["offer"], false);

    write_file(shop / "wyvel.toml", "[env]\nMODE = \"test\"\n");
    // Waits until the daemon shows the new value before the offer is read, so the offer is judged
    // against the changed file. A new value for the same variable is enough to bring it back.
    EXPECT_TRUE(eventually([&] { return status()["env"]["MODE"] == "test"; }, 10s)) << status().dump();
    EXPECT_EQ(status()["offer"], true);

    auto plain = daemon.call("POST", "/v1/sites/plain/project/dismiss");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(error_of(plain), "plain.test has no wyvel.toml. Add one with wyvel init.");
    auto unknown = daemon.call("POST", "/v1/sites/nowhere/project/dismiss");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_of(unknown), "There's no site called nowhere");
}

// Sites whose own Node version is a full version or an old line; a project file gives only a line.
class ProjectApplyNode : public ProjectApply {
protected:
    // The Node versions come from the daemon's config alone; the project files of these two sites
    // set only a docroot, which gives Apply something to work on.
    ProjectApplyNode() : ProjectApply("[sites.full]\nnode_version = \"22.4.0\"\n[sites.old]\nnode_version = \"16\"\n") {}
};

TEST_F(ProjectApplyNode, OnlyAMajorNodeLineIsInstalled) {
    for (const char* site : {"full", "old"}) {
        const auto folder = shop.parent_path() / site;
        write_file(folder / "public" / "index.html", site);
        write_file(folder / "wyvel.toml", "docroot = \"public\"\n");
    }
    write_file(shop.parent_path() / "line" / "index.html", "line");
    write_file(shop.parent_path() / "line" / "wyvel.toml", "node = \"22\"\n");
    park();
    for (const char* site : {"full", "old"}) {
        auto applied = apply(json::object(), site);
        ASSERT_EQ(applied.status, 200) << site << ": " << applied.body;
        const auto report = json::parse(applied.body);
        // An attempted install would show up either as installed or as a problem, so both lists
        // being empty means none was tried for 22.4.0 or 16.
        EXPECT_EQ(report["installed"], json::array()) << site;
        EXPECT_EQ(report["problems"], json::array()) << site;
    }
    // Nothing publishes Node here: the install is tried, and its failure doesn't fail Apply.
    auto tried = apply(json::object(), "line");
    ASSERT_EQ(tried.status, 200) << tried.body;
    const auto report = json::parse(tried.body);
    if (report["installed"] == json{"Node 22"}) return;  // the system packages this line
    ASSERT_EQ(report["problems"].size(), 1u) << tried.body;
    EXPECT_TRUE(report["problems"][0].get<std::string>().starts_with("Couldn't install Node 22: ")) << tried.body;
}

} // namespace
} // namespace wyvel::e2e
