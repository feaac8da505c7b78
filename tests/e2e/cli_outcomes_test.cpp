// Commands that did nothing, or failed, say so and exit with 1; and the notes command against the
// real daemon, with its text piped in and its output on a terminal.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// The stream is a temporary, so it is flushed and closed at the end of its own statement, before
// the mode is set. `fs::permissions` replaces the mode outright, so the file ends up with exactly
// `mode` whatever the umask was. Pass an executable mode for anything that is to be run as a
// program.
void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

class CliOutcomes : public ::testing::Test {
protected:
    // The site's folder is written first, so it is already there when the daemon starts with its
    // parent in `parked`. Dumping the path as JSON quotes and escapes it, giving a line like
    // `parked = ["/tmp/x/Sites"]`. A failed health check is fatal here, so GoogleTest skips the
    // test's body.
    void SetUp() override {
        write(sites / "blog" / "index.html", "blog");
        fs::create_directories(stubs);
        daemon.emplace(DaemonOptions{.config = "parked = [" + json(sites.string()).dump() + "]\n"});
        ASSERT_TRUE(daemon->healthy());
    }

    // `wyvel` with the stubs first in PATH; `shell` runs the words through sh, for redirections.
    ChildRun wyvel(std::vector<std::string> args) const {
        args.insert(args.begin(), WYVEL_PATH);
        return run_child({std::move(args), env(), work.path()}, 60s);
    }
    // `line` is parsed by sh, so callers quote their own arguments. The child runs in `work`,
    // which is why a redirection can name `steps.md` without a folder.
    ChildRun shell(const std::string& line) const {
        return run_child({{"/bin/sh", "-c", std::string(WYVEL_PATH) + " " + line}, env(), work.path()}, 60s);
    }
    // `WYVEL_HOME` ties the command to this fixture's daemon. A program in `stubs` shadows a
    // system one of the same name, while ordinary tools are still found in the system folders.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"WYVEL_HOME", daemon->home().string()}, {"PATH", stubs.string() + ":/usr/bin:/bin"}};
    }

    // The order of these members matters: `sites` and `stubs` are initialised from `work`, so it
    // comes first. Destruction runs backwards, so the daemon object goes before the folder that
    // holds its parked site.
    TempFolder work;
    fs::path sites = work.path() / "Sites";
    fs::path stubs = work.path() / "stubs";
    std::optional<TestDaemon> daemon;
};

TEST_F(CliOutcomes, CommandsThatChangedNothingOrFailedSaySoAndExitWithOne) {
    const std::string http = std::to_string(daemon->http_port());
    // The stub needs its execute bit to be started at all. Its exit status, 3, must come back in
    // the message expected for `open` below.
    write(stubs / "xdg-open", "#!/bin/sh\nexit 3\n", fs::perms::owner_all);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Messages are compared whole, so a change of wording or punctuation in the command has to be
    // repeated here.
    const Case cases[] = {
        {{"forget", "/nonexistent"},
         "/nonexistent isn't parked, so nothing changed. Parked folders: " + sites.string() + ".\n"},
        {{"open", "blog"},
         "Couldn't open http://blog.test:" + http +
             " in a browser: xdg-open found no program to open web addresses with (exit status 3). Open the "
             "address yourself.\n"},
        {{"logs", "nope:1"},
         "There's no log called nope:1. Name one like site:shop, proc:shop:queue, service:mariadb, php:8.2 or "
         "file:shop:storage/logs/laravel.log.\n"},
        {{"logs", "site:gone"},
         "There's no log called site:gone. Name one like site:shop, proc:shop:queue, service:mariadb, php:8.2 or "
         "file:shop:storage/logs/laravel.log.\n"},
        {{"scratchpad", "run", "--site", "blog", "/nonexistent/snippet.php"},
         "Couldn't read /nonexistent/snippet.php: No such file or directory\n"},
    };
    // These checks aren't fatal, so one failing case doesn't hide the rest. Standard output must
    // stay empty: the explanation belongs on stderr alone.
    for (const auto& c : cases) {
        auto ran = wyvel(c.args);
        EXPECT_EQ(ran.status, 1) << c.args.front();
        EXPECT_EQ(ran.out, "") << c.args.front();
        EXPECT_EQ(ran.err, c.err) << c.args.front();
    }
    // Webhooks are there now: an empty list is no failure.
    auto webhooks = wyvel({"webhook", "list"});
    EXPECT_EQ(webhooks.status, 0) << webhooks.err;
    EXPECT_EQ(webhooks.out, "No webhooks yet. Add one on the Webhooks screen.\n");

    // Without xdg-open at all, the address and the cause are still there.
    fs::remove(stubs / "xdg-open");
    // This bypasses `wyvel()` because its PATH includes the system folders, where a real xdg-open
    // may be installed. Here PATH is just the stub folder, which no longer holds one.
    auto none = run_child({{WYVEL_PATH, "open", "blog"},
                           {{"WYVEL_HOME", daemon->home().string()}, {"PATH", stubs.string()}},
                           work.path()},
                          60s);
    EXPECT_EQ(none.status, 1);
    // Only the start is compared, since the cause in the brackets isn't pinned down by this test.
    EXPECT_TRUE(none.err.starts_with("Couldn't open http://blog.test:" + http + " in a browser: xdg-open didn't start ("))
        << none.err;

    // A log that is there but quiet is no error.
    auto quiet = wyvel({"logs", "site:blog"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");

    // This comes last because it takes away the parked folder that the `blog` checks above use.
    // Repeating it must fail, now with the wording for an empty list of parked folders.
    auto forgot = wyvel({"forget", sites.string()});
    EXPECT_EQ(forgot.status, 0) << forgot.err;
    EXPECT_EQ(forgot.out, "Stopped parking " + sites.string() + "\n");
    auto again = wyvel({"forget", sites.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, sites.string() + " isn't parked, so nothing changed. No folder is parked.\n");
}

TEST_F(CliOutcomes, StatusSaysWhatSetUpIsMissingUntilItIsDone) {
    auto state = json::parse(daemon->call("GET", "/v1/state").body);
    ASSERT_EQ(state["setupNeeded"], true) << "no test machine has the rule for the daemon's own DNS port";
    EXPECT_EQ(state["setup"]["dnsPort"], daemon->dns_port());
    EXPECT_EQ(state["setup"]["httpPort"], daemon->http_port());
    EXPECT_EQ(state["setup"]["portsFallback"], false);

    auto status = wyvel({"status"});
    // Missing set-up is something to report, not a failure, so `status` still exits with 0.
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\nSet-up is needed:\n- Names under .test don't reach Quenlo's DNS server yet."),
              std::string::npos)
        << status.out;
    // The suggested resolver lines must carry the port this daemon really uses, so it is read from
    // the daemon instead of being written out.
    EXPECT_NE(status.out.find("    DNS=127.0.0.1:" + std::to_string(daemon->dns_port()) + "\n    Domains=~test\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("- Browsers don't trust Quenlo's certificates yet."), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("couldn't bind"), std::string::npos) << status.out;

    // Once told the authority is trusted, only the rule is left to add.
    ASSERT_EQ(daemon->call("POST", "/v1/setup/trust", R"({"enabled":true})").status, 200);
    auto after = wyvel({"status"});
    EXPECT_EQ(after.out.find("Browsers don't trust"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("Names under .test"), std::string::npos) << after.out;
}

TEST_F(CliOutcomes, NotesAreWrittenFromAPipeListedShownChangedAndDeleted) {
    write(work.path() / "steps.md", "1. Pull\n2. Migrate #deploy\n");
    auto added = shell("notes add 'Deploy steps' --site blog < steps.md");
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_TRUE(added.err.starts_with("Saved as ")) << added.err;
    // Cuts the id out between the 9 characters of "Saved as " and the final line break: for "Saved
    // as abc\n", 13 characters long, it takes 13 - 10 = 3 from position 9, "abc". The assertion
    // above guarantees the prefix.
    const std::string id = added.err.substr(9, added.err.size() - 10);
    EXPECT_EQ(added.out, "");

    auto shown = wyvel({"notes", "show", id});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The file's text unchanged, its last line break included; the footer apart on stderr.
    EXPECT_EQ(shown.out, "# Deploy steps\n\n1. Pull\n2. Migrate #deploy\n\n");
    EXPECT_EQ(shown.err, "Written by you.\n");

    auto listed = wyvel({"notes", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with(id + "  ")) << listed.out;
    // The time before "UTC" varies, so only the two ends of the line are checked. No tag was given
    // to `notes add`; `#deploy` comes from the note's text.
    EXPECT_TRUE(listed.out.ends_with(" UTC  Deploy steps  blog.test  #deploy\n")) << listed.out;
    auto as_json = json::parse(wyvel({"notes", "list", "--json"}).out);
    ASSERT_EQ(as_json.size(), 1u);
    EXPECT_EQ(as_json[0]["id"], id);
    EXPECT_EQ(as_json[0]["site"], "blog");
    EXPECT_EQ(wyvel({"notes", "list", "-q", "nothing-like-it"}).out, "No notes match.\n");
    // A search or tag of only white space, in any script, asks for nothing.
    EXPECT_EQ(wyvel({"notes", "list", "-q", "\u3000 ", "--tag", "\u00a0"}).out, listed.out);
    EXPECT_EQ(wyvel({"notes", "tags"}).out, "#deploy  1\n");

    // Only the title changes, though a pipe is there: it isn't read without --append.
    auto retitled = shell("notes edit " + id + " --title 'Deploying' --pin < steps.md");
    ASSERT_EQ(retitled.status, 0) << retitled.err;
    EXPECT_EQ(retitled.err, "Saved " + id + "\n");
    auto appended = shell("notes edit " + id + " --append < steps.md");
    ASSERT_EQ(appended.status, 0) << appended.err;
    // Neither a flag nor any piped text is given here, so there is nothing to save.
    auto nothing = shell("notes edit " + id + " < /dev/null");
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "Nothing to change. Give a new --title, --text (or pipe the text in), --pin or --unpin.\n");
    // Read through the daemon's API, so this checks what was stored and not how the command prints
    // it.
    auto note = json::parse(daemon->call("GET", "/v1/notes/" + id).body);
    EXPECT_EQ(note["title"], "Deploying");
    EXPECT_EQ(note["pinned"], true);
    EXPECT_NE(note["body"].get<std::string>().find("2. Migrate #deploy\n"), std::string::npos) << note["body"];
    // One copy of the piped text is 27 characters. Had `--append` replaced the body instead of
    // adding to it, the size would be exactly that and this would fail.
    EXPECT_GT(note["body"].get<std::string>().size(), std::string("1. Pull\n2. Migrate #deploy\n").size());

    // On a terminal the note can't send the terminal its own commands; its lines stay.
    auto text = wyvel({"notes", "edit", id, "--text", "line one\n\x1b]0;owned\x07line two"});
    ASSERT_EQ(text.status, 0) << text.err;
    // `script` runs the command on a pseudo-terminal, so its output counts as going to a terminal,
    // unlike in the piped runs above. `-e` passes on the command's exit status, which makes the
    // check on `status` meaningful.
    auto on_terminal = run_child({{"/usr/bin/script", "-qec", std::string(WYVEL_PATH) + " notes show " + id, "/dev/null"},
                                  env(), work.path()},
                                 60s);
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.err;
    // The terminal layer turns "\n" into "\r\n". The control characters must arrive as visible
    // text, a literal backslash followed by `u{001B}`, while the line break between the lines
    // survives.
    EXPECT_NE(on_terminal.out.find("line one\r\n\\u{001B}]0;owned\\u{0007}line two"), std::string::npos)
        << on_terminal.out;
    EXPECT_EQ(on_terminal.out.find('\x1b'), std::string::npos) << on_terminal.out;

    auto removed = wyvel({"notes", "rm", id});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.err, "Note deleted\n");
    EXPECT_EQ(wyvel({"notes", "list"}).out, "No notes yet.\n");
    auto gone = wyvel({"notes", "show", id});
    EXPECT_EQ(gone.status, 1);
    // The wording is left open; it only has to say something.
    EXPECT_NE(gone.err, "") << "the daemon's sentence for a note it doesn't hold";
}

} // namespace
} // namespace wyvel::e2e
