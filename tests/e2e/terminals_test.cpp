// Terminals as the app uses them, against the real daemon with bash and with zsh: a shell in the
// site's folder with the site's tools first on PATH, typed into and read back, ended, restarted,
// closed without leaving a process behind, and brought back ended after a daemon restart.
#include "core/base/text/base64.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

struct Shell {
    std::string name;
    std::string program;
};

std::string shell_label(const ::testing::TestParamInfo<Shell>& info) { return info.param.name; }

class Terminals : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override {
        if (::access(GetParam().program.c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam().program << " isn't installed (scripts/install-deps installs it)";
        sites = work.path() / "Sites";
        fs::create_directories(sites / "blog");
        std::ofstream(sites / "blog" / "index.html") << "blog";
        // The user's own login files set PATH anew: the site's tools still come first.
        fs::create_directories(work.path() / "user");
        for (const char* file : {".zlogin", ".profile"})
            std::ofstream(work.path() / "user" / file) << "export PATH=/usr/local/bin:/usr/bin:/bin\n";
        start();
        auto parked = daemon->call("POST", "/v1/park", json{{"path", sites.string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    void start() {
        // The shells read a home folder of the test's, never the real user's.
        daemon.emplace(DaemonOptions{
            .home = work.path() / "home",
            .env = {{"WYVEL_TERMINAL_SHELL", GetParam().program}, {"HOME", (work.path() / "user").string()}}});
        ASSERT_TRUE(daemon->healthy());
    }

    json ok(const std::string& method, const std::string& path, const std::string& body = "") {
        auto a = daemon->call(method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return a.status == 200 ? json::parse(a.body) : json();
    }
    std::string refusal(const std::string& method, const std::string& path, const std::string& body, int status) {
        auto a = daemon->call(method, path, body);
        EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
        auto parsed = json::parse(a.body, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : a.body;
    }
    Answer type(const std::string& id, const std::string& text) {
        return daemon->call("POST", "/v1/terminals/" + id + "/input", json{{"data", base64_encode(text)}}.dump());
    }
    std::string output(const std::string& id) {
        auto replay = ok("GET", "/v1/terminals/" + id + "/output");
        if (!replay.is_object()) return {};
        return base64_decode_strict(replay["data"].get<std::string>()).value_or("");
    }
    // A new shell of the site, already asked `ask`; its id.
    std::string shell_asking(const std::string& site, const std::string& ask) {
        auto opened = ok("POST", "/v1/sites/" + site + "/terminals", R"({"cols":80,"rows":24})");
        const std::string id = opened.value("id", "");
        EXPECT_EQ(type(id, ask).status, 200);
        return id;
    }
    // The rest of the line after the first `marker` the shell printed (not the echo of the command).
    std::optional<std::string> printed(const std::string& id, const std::string& marker) {
        std::optional<std::string> found;
        eventually(
            [&] {
                const auto out = output(id);
                for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
                    if (at > 0 && out[at - 1] != '\n' && out[at - 1] != '\r') continue;
                    const auto end = out.find('\r', at);
                    if (end == std::string::npos) continue;
                    found = out.substr(at + marker.size(), end - at - marker.size());
                    return true;
                }
                return false;
            },
            20s);
        return found;
    }
    json terminal(const std::string& id) {
        for (const auto& t : ok("GET", "/v1/terminals?site=blog")) {
            if (t["id"] == id) return t;
        }
        return json();
    }

    wyvel::testing::TempFolder work;
    fs::path sites;
    std::optional<TestDaemon> daemon;
};

TEST_P(Terminals, ShellOfTheSiteFromOpenToDaemonRestart) {
    const std::string name = GetParam().name;
    EXPECT_EQ(refusal("POST", "/v1/sites/blog/terminals", R"({"cols":0,"rows":24})", 400),
              "A terminal needs 1 to 1000 columns and 1 to 500 rows, not 0 by 24.");
    EXPECT_EQ(refusal("POST", "/v1/sites/nowhere/terminals", R"({"cols":0,"rows":24})", 404),
              "There's no site called nowhere");
    auto events = daemon->follow_events(60s);
    auto opened = ok("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    ASSERT_EQ(opened["id"], "t-1") << opened.dump();
    EXPECT_EQ(opened["running"], true);
    EXPECT_EQ(opened["title"], name);
    EXPECT_EQ(opened["cwd"], (sites / "blog").string());

    ASSERT_EQ(ok("POST", "/v1/terminals/t-1/input", R"({"data":"ZWNobyBoaQo="})"), json({{"ok", true}}));
    EXPECT_TRUE(printed("t-1", "hi").has_value()) << output("t-1");
    EXPECT_TRUE(events->wait_for_output("terminalOutput", 20s));
    EXPECT_TRUE(refusal("POST", "/v1/terminals/t-1/input", R"({"data":"abc"})", 400).starts_with("Send the input as base64: "));

    // The site's folder, and the data folder's tools ahead of the system's after the login files.
    ASSERT_EQ(type("t-1", "echo \"D=$PWD\"; echo \"P=$PATH\"\n").status, 200);
    EXPECT_EQ(printed("t-1", "D="), (sites / "blog").string());
    const auto path = printed("t-1", "P=").value_or("");
    const auto ours = path.find((work.path() / "home" / "bin").string());
    ASSERT_NE(ours, std::string::npos) << path;
    EXPECT_LT(ours, path.find("/usr/bin")) << path;

    ASSERT_EQ(type("t-1", "exit\n").status, 200);
    ASSERT_TRUE(eventually([&] { return terminal("t-1")["running"] == false; }, 20s)) << terminal("t-1").dump();
    EXPECT_EQ(refusal("POST", "/v1/terminals/t-1/input", R"({"data":"ZWNobyBoaQo="})", 400),
              name + " has ended. Restart it to type in it again.");
    auto restarted = ok("POST", "/v1/terminals/t-1/restart");
    EXPECT_EQ(restarted["running"], true);
    EXPECT_FALSE(restarted.contains("exitCode"));
    EXPECT_NE(output("t-1").find("-- New shell --"), std::string::npos);
    ASSERT_EQ(type("t-1", "echo again\n").status, 200);
    EXPECT_TRUE(printed("t-1", "again").has_value()) << output("t-1");

    // Closing ends the background jobs started in the terminal too.
    auto second = ok("POST", "/v1/sites/blog/terminals", R"({"cols":100,"rows":30,"title":"  jobs  "})");
    ASSERT_EQ(second["id"], "t-2");
    EXPECT_EQ(second["title"], "jobs");
    ASSERT_EQ(type("t-2", "sleep 4321 & echo J=$!\n").status, 200);
    const auto job = std::stoi(printed("t-2", "J=").value_or("0"));
    ASSERT_GT(job, 0) << output("t-2");
    EXPECT_EQ(::kill(job, 0), 0);
    EXPECT_EQ(ok("DELETE", "/v1/terminals/t-2"), json({{"ok", true}}));
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(job)); }, 10s));
    EXPECT_EQ(refusal("DELETE", "/v1/terminals/t-2", "", 404), "There's no terminal t-2. It may have been closed.");

    auto renamed = ok("POST", "/v1/terminals/t-1/rename", R"({"title":" api "})");
    EXPECT_EQ(renamed["title"], "api");
    EXPECT_EQ(refusal("POST", "/v1/terminals/t-1/rename", R"({"title":"   "})", 400), "A terminal needs a name");
    auto resized = ok("POST", "/v1/terminals/t-1/resize", R"({"cols":120,"rows":40})");
    EXPECT_EQ(resized["cols"], 120);
    ASSERT_EQ(type("t-1", "stty size\n").status, 200);
    EXPECT_TRUE(printed("t-1", "40 120").has_value()) << output("t-1");

    ASSERT_TRUE(daemon->stop().has_value());
    start();
    const auto back = terminal("t-1");
    EXPECT_EQ(back["running"], false) << back.dump();
    EXPECT_EQ(back["stoppedByRestart"], true) << back.dump();
    EXPECT_EQ(back["title"], "api");
    EXPECT_EQ(back["cols"], 120);
    const auto kept = output("t-1");
    EXPECT_NE(kept.find("again"), std::string::npos);
    EXPECT_TRUE(kept.ends_with("\x1b[?2004l"));
    struct stat st {};
    ASSERT_EQ(::stat((work.path() / "home" / "terminals" / "t-1.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto third = ok("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    // Ids go on above the highest one still kept.
    EXPECT_EQ(third["id"], "t-2");
    // What the shell runs in the foreground is its activity.
    ASSERT_EQ(type("t-2", "sleep 30\n").status, 200);
    EXPECT_TRUE(eventually([&] { return terminal("t-2").value("activity", "") == "sleep"; }, 20s)) << terminal("t-2").dump();

    // A renamed site takes its terminals along; a site that goes closes them.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/blog/rename", R"({"name":"news"})").status, 200);
    auto moved = ok("GET", "/v1/terminals?site=news");
    ASSERT_EQ(moved.size(), 2u) << moved.dump();
    EXPECT_EQ(moved[0]["id"], "t-1");
    EXPECT_TRUE(ok("GET", "/v1/terminals?site=blog").empty());
    // Unlinking the renamed folder serves it under its folder's name again, terminals and all.
    auto unlinked = daemon->call("POST", "/v1/sites/news/unlink");
    ASSERT_EQ(unlinked.status, 200) << unlinked.body;
    EXPECT_EQ(ok("GET", "/v1/terminals?site=blog").size(), 2u);
    ASSERT_EQ(daemon->call("POST", "/v1/forget", json{{"path", sites.string()}}.dump()).status, 200);
    EXPECT_TRUE(ok("GET", "/v1/terminals").empty()) << ok("GET", "/v1/terminals").dump();
    EXPECT_FALSE(fs::exists(work.path() / "home" / "terminals" / "t-1.out"));
}

// Jobs that outlive a killed daemon, however they left the shell's group or session, end at the
// next start; and only so many shells run at once.
TEST_P(Terminals, JobsLeftByAKilledDaemonEndAtTheNextStartAndShellsHaveACap) {
    auto opened = ok("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    ASSERT_EQ(opened["id"], "t-1") << opened.dump();
    // A job deaf to the hang-up, one disowned, and one in a session of its own.
    ASSERT_EQ(type("t-1", "(trap '' HUP; exec sleep 4321) & echo A=$!\n").status, 200);
    ASSERT_EQ(type("t-1", "sleep 4322 & disown; echo B=$!\n").status, 200);
    const auto own_session = work.path() / "c.pid";
    ASSERT_EQ(type("t-1", "setsid sh -c 'trap \"\" HUP; echo $$ > " + own_session.string() + ".new; mv " +
                              own_session.string() + ".new " + own_session.string() + "; exec sleep 4323' &\n")
                  .status,
              200);
    std::vector<int> jobs;
    for (const char* marker : {"A=", "B="}) {
        const auto pid = std::stoi(printed("t-1", marker).value_or("0"));
        ASSERT_GT(pid, 0) << marker << output("t-1");
        jobs.push_back(pid);
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(own_session); }, 20s)) << output("t-1");
    std::ifstream(own_session) >> jobs.emplace_back(0);
    ASSERT_GT(jobs.back(), 0);
    daemon->process().signal(SIGKILL);
    ASSERT_TRUE(daemon->process().wait(10s));
    // Deaf to the hang-up, every one of them survives the daemon.
    for (int pid : jobs) EXPECT_EQ(::kill(pid, 0), 0) << pid;
    start();
    for (int pid : jobs) EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << pid << " still runs";

    // The cap counts running shells only; closing one makes room.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 64; ++i) {
        auto one = ok("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
        ASSERT_TRUE(one.is_object());
        ids.push_back(one["id"]);
    }
    EXPECT_EQ(refusal("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})", 400),
              "64 terminals are already running. Close one you don't need, then open this one.");
    ASSERT_EQ(ok("DELETE", "/v1/terminals/" + ids.back()), json({{"ok", true}}));
    EXPECT_EQ(ok("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})")["running"], true);
}

// A Python site's shell finds the monitor's agent before the site's own PYTHONPATH while dumps are
// captured; another site's shell, and the same shell with capture off, get none of it.
TEST_P(Terminals, APythonSitesShellFindsTheMonitorAgent) {
    fs::create_directories(sites / "py");
    std::ofstream(sites / "py" / "manage.py") << "import os\nos.environ.setdefault('DJANGO_SETTINGS_MODULE', 'config.settings')\n";
    ASSERT_EQ(daemon->call("POST", "/v1/park", json{{"path", sites.string()}}.dump()).status, 200);
    ASSERT_EQ(ok("POST", "/v1/sites/py/env", R"({"key":"PYTHONPATH","value":"/own/lib"})"), json({{"ok", true}}));
    const std::string ask = "echo \"P=$PYTHONPATH\"; echo \"U=$WYVEL_MONITOR_URL\"; echo \"T=${#WYVEL_MONITOR_TOKEN}\"\n";
    const auto py = shell_asking("py", ask);
    EXPECT_EQ(printed(py, "P="), (work.path() / "home" / "generated" / "python").string() + ":/own/lib") << output(py);
    EXPECT_TRUE(printed(py, "U=").value_or("").starts_with("http://127.0.0.1:")) << output(py);
    EXPECT_EQ(printed(py, "T="), "64") << output(py);
    const auto blog = shell_asking("blog", ask);
    EXPECT_EQ(printed(blog, "U="), "") << output(blog);

    ASSERT_EQ(ok("POST", "/v1/dumps/capture", R"({"enabled":false})"), json({{"ok", true}}));
    const auto off = shell_asking("py", ask);
    EXPECT_EQ(printed(off, "P="), "/own/lib") << output(off);
    EXPECT_EQ(printed(off, "U="), "") << output(off);
}

// PHP's settings belong to the shells of the sites PHP serves; a static site's shell keeps PHP's
// own defaults.
TEST_P(Terminals, OnlyASiteServedByPhpGetsPhpsSettings) {
    if (!fs::exists("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    fs::create_directories(sites / "shop");
    std::ofstream(sites / "shop" / "index.php") << "<?php echo 'shop';";
    ASSERT_EQ(daemon->call("POST", "/v1/park", json{{"path", sites.string()}}.dump()).status, 200);
    const std::string ask = "echo \"R=$PHPRC\"; echo \"S=${PHP_INI_SCAN_DIR:-none}\"\n";
    const auto shop = shell_asking("shop", ask);
    EXPECT_EQ(printed(shop, "R="), (work.path() / "home" / "generated" / "php" / "8.2").string()) << output(shop);
    EXPECT_NE(printed(shop, "S=").value_or("none"), "none") << output(shop);
    const auto blog = shell_asking("blog", ask);
    EXPECT_EQ(printed(blog, "R="), "") << output(blog);
    EXPECT_EQ(printed(blog, "S="), "none") << output(blog);
}

INSTANTIATE_TEST_SUITE_P(Shells, Terminals,
                         ::testing::Values(Shell{"bash", "/bin/bash"}, Shell{"zsh", "/usr/bin/zsh"}), shell_label);

} // namespace
} // namespace wyvel::e2e
