#include "app/db_terminal.hpp"
#include "app/opening.hpp"
#include "app/tests/stand_in.hpp"
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

using namespace wyvel;
using namespace wyvel::app;
namespace fs = std::filesystem;

namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

void write_program(const fs::path& path, const std::string& text) {
    wyvel::testing::write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// The file once a started program has written it; empty after a generous limit.
std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (fs::exists(path)) {
            // The writer may still be appending: wait for the line that closes it.
            auto text = wyvel::testing::read_file(path);
            if (text.ends_with("end\n")) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

} // namespace

TEST(DatabaseTerminal, NamesAreCheckedBeforeThePathIsBuilt) {
    struct Case {
        std::optional<std::string> database;
        std::optional<std::string> query; // nullopt: refused
    };
    const std::string e_acute = "\xC3\xA9";
    const Case cases[] = {
        {std::nullopt, ""},
        {"shop", "?database=shop"},
        {"my db", "?database=my%20db"},
        {repeat("a", 64), "?database=" + repeat("a", 64)},
        {repeat(e_acute, 22), "?database=" + repeat("%C3%A9", 22)},
        {"x&calc", "?database=x%26calc"},
        {repeat("a", 65), std::nullopt},
        {"", std::nullopt},
        {"-shop", std::nullopt},
        {".shop", std::nullopt},
        {"a/b", std::nullopt},
        {"a:b", std::nullopt},
        {"a|b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a\tb", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto refused = refused_database_name(c.database);
        const std::string shown = c.database.value_or("(none)");
        if (!c.query) {
            EXPECT_EQ(refused, *c.database + " isn't a database name") << shown;
            continue;
        }
        EXPECT_EQ(refused, std::nullopt) << shown;
        EXPECT_EQ(database_client_path("mariadb", c.database), "/v1/services/mariadb/client" + *c.query) << shown;
    }
    EXPECT_EQ(database_client_path("a/b?c", std::nullopt), "/v1/services/a%2Fb%3Fc/client");
}

TEST(DatabaseTerminal, TheWindowRunsTheClientThenStaysAtAShell) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"/usr/bin/psql", {}},
        {"/opt/my tools/mariadb", {"-h", "127.0.0.1", "-P", "3306", "-u", "root", "shop"}},
        {"/usr/bin/mysql", {"", "a b", "$(touch x); `id`", "it's \"quoted\""}},
    };
    const std::vector<std::string> head{"x-terminal-emulator", "-e", "/bin/sh", "-c", R"("$0" "$@"; exec "${SHELL:-/bin/sh}")"};
    for (const auto& c : cases) {
        std::vector<std::string> want = head;
        want.push_back(c.program);
        want.insert(want.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(database_terminal_argv("x-terminal-emulator", {c.program, c.args, "ignored"}), want) << c.program;
    }
}

TEST(DatabaseTerminal, TheTerminalIsSettingsChoiceWhenItIsInstalled) {
    wyvel::testing::TempFolder folder;
    write_program(folder / "kitty", "#!/bin/sh\n");
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    const char* old_terminal = std::getenv("TERMINAL");
    const std::optional<std::string> saved_terminal_env = old_terminal ? std::optional<std::string>(old_terminal) : std::nullopt;
    ::setenv("PATH", folder.path().c_str(), 1);
    ::unsetenv("TERMINAL");
    EXPECT_EQ(terminal_program("kitty"), "kitty");
    EXPECT_EQ(terminal_program("com.apple.Terminal"), "x-terminal-emulator");
    EXPECT_EQ(terminal_program(std::nullopt), "x-terminal-emulator");
    ::setenv("TERMINAL", "xterm", 1);
    EXPECT_EQ(terminal_program(""), "xterm");
    EXPECT_EQ(terminal_program("kitty"), "kitty");
    ::setenv("PATH", saved_path.c_str(), 1);
    if (saved_terminal_env)
        ::setenv("TERMINAL", saved_terminal_env->c_str(), 1);
    else
        ::unsetenv("TERMINAL");
}

// The environment of one test, put back at its end.
class SetEnv {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~SetEnv() {
        for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// $VISUAL and $EDITOR come first, then the editors on PATH; Settings' choice opens while it is
// installed, a terminal editor opens in the terminal.
TEST(OpeningInTheEditor, TheUsualLinuxEditorsAreFoundAndOpened) {
    wyvel::testing::TempFolder bin;
    wyvel::testing::TempFolder project;
    for (const char* program : {"gedit", "vim", "code"}) write_program(bin / program, "#!/bin/sh\n");
    SetEnv env;
    env.set("PATH", bin.path().string());
    env.set("TERMINAL", std::nullopt);
    env.set("VISUAL", "code --wait");
    env.set("EDITOR", "vim");

    std::vector<std::pair<std::string, std::string>> offered;
    for (const auto& e : installed_editors()) offered.emplace_back(e.id, e.name);
    EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::string>>{
                           {"code --wait", "Visual Studio Code ($VISUAL)"}, {"vim", "Vim ($EDITOR)"}, {"gedit", "gedit"}}));

    const std::string dir = project.path().string();
    struct Case {
        std::optional<std::string> app;
        std::vector<std::string> argv;
        bool wait;
    };
    const Case cases[] = {
        {std::nullopt, {"code", "--wait", dir}, true},
        {"gedit", {"gedit", dir}, false},
        {"vim", {"x-terminal-emulator", "-e", "vim", dir}, false},
        {"kate", {"code", "--wait", dir}, true},  // chosen once, since removed
    };
    for (const auto& c : cases) {
        auto launch = folder_launch(dir, "editor", c.app);
        ASSERT_TRUE(launch) << launch.error();
        EXPECT_EQ(launch->argv, c.argv) << c.app.value_or("none");
        EXPECT_EQ(launch->wait, c.wait) << c.app.value_or("none");
    }
    auto file = file_launch((bin / "gedit").string(), "editor", "gedit");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->argv, (std::vector<std::string>{"gedit", (bin / "gedit").string()}));

    env.set("VISUAL", std::nullopt);
    env.set("EDITOR", std::nullopt);
    env.set("PATH", project.path().string());
    EXPECT_TRUE(installed_editors().empty());
    EXPECT_EQ(folder_launch(dir, "editor").error(),
              "Couldn't find an editor. Install one, such as gedit or Visual Studio Code, or set $VISUAL, then try again.");
}

// An address is opened only when xdg-open says something took it; an app link that nothing takes
// names its scheme, not its long address.
TEST(OpeningAddresses, XdgOpensFailureIsTheOpensFailure) {
    wyvel::testing::TempFolder folder;
    const char* old_path = std::getenv("PATH");
    const std::string saved_path = old_path ? old_path : "";
    ::setenv("PATH", folder.path().c_str(), 1);
    write_program(folder / "xdg-open", "#!/bin/sh\nexit 3\n");
    auto failed = open_url("https://shop.test/");
    auto no_editor = open_url("vscode:mcp/install?%7B%22name%22%3A%22wyvel%22%7D");
    write_program(folder / "xdg-open", "#!/bin/sh\nexit 0\n");
    auto opened = open_url("https://shop.test/");
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Couldn't open https://shop.test/: no program took it (xdg-open ended with 3). Choose a "
                              "default browser in your desktop's settings, then try again.");
    ASSERT_FALSE(no_editor);
    EXPECT_EQ(no_editor.error(), "No program on this computer opens vscode: links (xdg-open ended with 3). Install the app "
                                 "they belong to, then try again.");
    EXPECT_TRUE(opened) << opened.error();
}

// A stand-in daemon and a stand-in terminal that runs what follows its -e, with a client that
// writes down the words it was given: what reaches the client is what the daemon answered.
class DatabaseTerminalRun : public ::testing::Test {
protected:
    void SetUp() override {
        write_program(folder / "term", "#!/bin/sh\n[ \"$1\" = -e ] && shift\nSHELL=/bin/true exec \"$@\"\n");
        write_program(folder / "my client", "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done > '" +
                                                (folder / "client-words").string() + "'\necho end >> '" +
                                                (folder / "client-words").string() + "'\n");
    }

    std::expected<void, std::string> open(std::optional<std::string> database, std::string terminal = {}) {
        if (terminal.empty()) terminal = (folder / "term").string();
        return wyvel::testing::run(open_database_terminal(endpoint, "mariadb", std::move(database), std::move(terminal)));
    }

    wyvel::testing::TempFolder folder;
    const fs::path endpoint = folder / "run" / "wyveld.sock";
    app::testing::StandIn daemon{endpoint};
};

TEST_F(DatabaseTerminalRun, TheClientGetsTheDaemonsWordsUnchanged) {
    const nlohmann::json client{{"program", (folder / "my client").string()},
                                {"args", {"-h", "127.0.0.1", "", "a b", "$(touch gotcha)", "it's"}},
                                {"command", "echo not this"},
                                {"extra", 1}};
    daemon.answer("GET /v1/services/mariadb/client?database=my%20db", 200, client.dump());
    ASSERT_TRUE(open("my db")) << "answers once the window has started";
    EXPECT_EQ(wait_for_file(folder / "client-words"), "[-h]\n[127.0.0.1]\n[]\n[a b]\n[$(touch gotcha)]\n[it's]\nend\n");
    EXPECT_FALSE(fs::exists(folder / "gotcha"));

    // The record as an array of its three values.
    fs::remove(folder / "client-words");
    const nlohmann::json as_array{(folder / "my client").string(), nlohmann::json::array(), "x"};
    daemon.answer("GET /v1/services/mariadb/client", 200, as_array.dump());
    ASSERT_TRUE(open(std::nullopt));
    EXPECT_EQ(wait_for_file(folder / "client-words"), "end\n");
}

TEST_F(DatabaseTerminalRun, FailuresSayWhyAndOpenNothing) {
    EXPECT_EQ(open("a/b").error(), "a/b isn't a database name");
    EXPECT_EQ(open("").error(), " isn't a database name");
    EXPECT_TRUE(daemon.sent().empty()) << "a refused name isn't sent";

    daemon.answer("GET /v1/services/mariadb/client?database=shop", 400,
                  R"({"error":"MariaDB is off. Turn it on in Services, then open it again."})");
    EXPECT_EQ(open("shop").error(), "MariaDB is off. Turn it on in Services, then open it again.");
    daemon.answer("GET /v1/services/mariadb/client", 200, R"({"program":1})");
    EXPECT_TRUE(open(std::nullopt).error().starts_with("couldn't talk to Quenlo: ")) << open(std::nullopt).error();

    daemon.answer("GET /v1/services/mariadb/client", 200,
                  nlohmann::json{{"program", (folder / "my client").string()}, {"args", nlohmann::json::array()}, {"command", ""}}.dump());
    const auto missing = (folder / "no-terminal").string();
    EXPECT_EQ(open(std::nullopt, missing).error(), missing + ": No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "client-words"));

    auto no_daemon = wyvel::testing::run(
        open_database_terminal(std::unexpected(std::string("Quenlo isn't running.")), "mariadb", std::nullopt, "term"));
    EXPECT_EQ(no_daemon.error(), "Quenlo isn't running.");
}

TEST(DatabaseApps, ConnectionsGoOnlyToAppsThatTakeTheirScheme) {
    struct Case {
        const char* url;
        const char* app;
        const char* refusal;
    };
    const Case cases[] = {
        {"postgresql://root@127.0.0.1:5432/shop", "com.example.nope", "Unknown app com.example.nope"},
        {"postgresql://root@127.0.0.1:5432/shop", "com.sequel-ace.sequel-ace", "Sequel Ace can't open postgresql connections"},
        {"mysql", "at.eggerapps.Postico2", "Postico can't open mysql connections"},
        {"MYSQL://x", "com.tinyapp.TablePlus", "TablePlus can't open MYSQL connections"},
        {"postgresql://root@127.0.0.1:5432/shop", "com.tinyapp.TablePlus",
         "Quenlo can't start TablePlus here. Copy the connection URL into it instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(open_in_app(c.url, c.app).error(), c.refusal) << c.url << " " << c.app;
}
