#include "core/running/command_output.hpp"
#include "core/running/git_remote.hpp"
#include "core/running/php_extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace wyvel::running {
namespace {

TEST(CommandOutputSummary, PicksTheExplainingLine) {
    struct Case {
        std::string text;
        std::string summary;
    } cases[] = {
        {"PHP Deprecated: old thing\nPHP Fatal error:  Uncaught  Error\n", "PHP Fatal error: Uncaught Error"},
        {"Warning: one\nWarning: two\n", "Warning: one"},
        {"Stack trace:\n#0 {main}\n#1 x\n", "it printed nothing"},
        {"", "it printed nothing"},
        {"  \n\n", "it printed nothing"},
        {"Could not connect...", "Could not connect"},
        {"...", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(command_output_summary(c.text), c.summary) << c.text;
    std::string long_line;
    for (int i = 0; i < 400; ++i) long_line += "\xC3\xA9"; // é
    auto cut = command_output_summary(long_line);
    EXPECT_EQ(cut.size(), 600u);
}

TEST(LastOutputLine, TakesTheLastLineThatSaysSomething) {
    struct Case {
        std::string bytes;
        std::optional<std::string> line;
    } cases[] = {
        {"first\r\nsecond\r\n   \r\n", "second"},
        {"  \n\n\t\n", std::nullopt},
        {"", std::nullopt},
        {"only", "only"},
        {"  padded  \n", "padded"},
        {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(last_output_line(c.bytes), c.line) << c.bytes;
}

// Composer's own words for its failures, as it prints them: a box per exception, innermost last,
// then the command's usage.
TEST(ConsoleErrorLine, TakesTheLastBoxNotTheUsage) {
    const std::string usage = "require [--dev] [--dry-run] [--prefer-source] [--] [<packages>...]\n\n";
    struct Case {
        std::string bytes;
        std::optional<std::string> line;
    } cases[] = {
        {"Changed current directory to /home/composer\n\nIn JsonFile.php line 347:\n"
         "                                                 \n"
         "  \"./composer.json\" does not contain valid JSON  \n"
         "  Parse error on line 1:                         \n"
         "  {\"require\": {                                  \n"
         "                                                 \n\n" + usage,
         "\"./composer.json\" does not contain valid JSON"},
        {"Installation failed, deleting ./composer.json.\r\n\r\nIn RequireCommand.php line 225:\r\n"
         "                                     \r\n"
         "  No composer.json present here.     \r\n"
         "                                     \r\n\r\nIn HttpDownloader.php line 323:\r\n"
         "                                                                                         \r\n"
         "  Network disabled, request canceled: https://repo.packagist.org/packages.json           \r\n"
         "                                                                                         \r\n\r\n" + usage,
         "Network disabled, request canceled: https://repo.packagist.org/packages.json"},
        {"\n                          \n  [RuntimeException]      \n  The zip extension is off\n"
         "                          \n\n" + usage,
         "The zip extension is off"},
        {"Your requirements could not be resolved to an installable set of packages.\n\n  Problem 1\n", std::nullopt},
        {"  \n  half a box\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(console_error_line(c.bytes), c.line) << c.bytes;
}

TEST(StripTerminalEscapes, DropsSequencesAndKeepsText) {
    struct Case {
        std::string text;
        std::string plain;
    } cases[] = {
        {"\x1b[32mOK\x1b[0m", "OK"},
        {"\x1b]0;title\adone", "done"},
        {"wo\x1bxrd", "woxrd"},
        {"\x1b]0;title\x1b\\after", "after"},
        {"tail\x1b", "tail"},
        {"cut\x1b[12", "cut"},
        {"\x1b\x1b[1mbold", "bold"},
        {"caf\xC3\xA9 \x1b[1;31m\xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_terminal_escapes(c.text), c.plain) << c.text;
}

TEST(PhpModules, ListsKnownSectionsOnly) {
    auto set = php_module_list("[PHP Modules]\r\nCore\nzip\nbad-name\n\n[Other]\nhidden\n[Zend Modules]\nZend OPcache\n");
    EXPECT_EQ(set, (std::set<std::string>{"core", "opcache", "zip"}));
    EXPECT_EQ(php_extension_name("  Ext-Redis "), "redis");
    EXPECT_EQ(php_extension_name("zend-opcache"), "opcache");
}

TEST(GhNames, SafeNames) {
    std::pair<std::string, bool> cases[] = {
        {"", false},       {".", false},         {"..", false},     {"...", true},     {"my-app_1.x", true},
        {"a b", false},    {"a/b", false},       {"caf\xC3\xA9", false}, {"--web", false}, {"-x", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_name(name), safe) << name;
}

TEST(GhErrors, SortsFailureTexts) {
    struct Case {
        std::string text;
        GhErrorKind kind;
        std::string message;
    } cases[] = {
        {"HTTP 401: Bad credentials", GhErrorKind::signed_out, ""},
        {"GraphQL: Could Not Resolve To A Repository", GhErrorKind::not_found, ""},
        {"dial tcp: lookup api.github.com: no such host", GhErrorKind::offline, ""},
        {"http 404 and authentication required", GhErrorKind::signed_out, ""},
        {"\n  \n", GhErrorKind::failed, "it stopped without saying why"},
        {"\n  Some \xE2\x80\x8B" "Odd\xE2\x80\x8F Error  \nmore", GhErrorKind::failed, "Some Odd Error"},
    };
    for (const auto& c : cases) {
        auto got = command_exit_summary(c.text);
        EXPECT_EQ(got.kind, c.kind) << c.text;
        EXPECT_EQ(got.message, c.message) << c.text;
    }
}

TEST(GhCommand, ClosedEnvironment) {
    ::setenv("GH_CONFIG_DIR", "/cfg/gh", 1);
    ::setenv("WYVEL_SECRET_TEST", "x", 1);
    auto cmd = gh_command("gh", "/srv/app", "/usr/bin");
    EXPECT_TRUE(cmd.clear_env);
    EXPECT_EQ(cmd.cwd, "/srv/app");
    ASSERT_GE(cmd.env.size(), 12u);
    EXPECT_EQ(cmd.env[0], (std::pair<std::string, std::string>{"PATH", "/usr/bin"}));
    EXPECT_NE(std::find(cmd.env.begin(), cmd.env.end(), std::pair<std::string, std::string>{"GH_CONFIG_DIR", "/cfg/gh"}),
              cmd.env.end());
    EXPECT_EQ(cmd.env.back(), (std::pair<std::string, std::string>{"GIT_TERMINAL_PROMPT", "0"}));
    for (auto& [name, value] : cmd.env) EXPECT_NE(name, "WYVEL_SECRET_TEST");
    ::unsetenv("WYVEL_SECRET_TEST");
    ::unsetenv("GH_CONFIG_DIR");
}

TEST(GitRemotes, RemoteNameOfUrlKey) {
    EXPECT_EQ(remote_name_of_url_key("remote.origin.url"), "origin");
    EXPECT_EQ(remote_name_of_url_key("Remote.my.fork.URL"), "my.fork");
    EXPECT_EQ(remote_name_of_url_key("remote..url"), "");
    EXPECT_FALSE(remote_name_of_url_key("remote.origin.pushurl"));
    EXPECT_FALSE(remote_name_of_url_key("branch.main.remote"));
    EXPECT_FALSE(remote_name_of_url_key("remote"));
}

TEST(GitRemotes, NetworkOrLocal) {
    std::pair<std::string, bool> cases[] = {
        {"git@host:team/app.git", true}, {"HTTPS://host/repo", true}, {"ssh+git://h/r", true},
        {"host:dir/x", true},            {"host:", true},             {"C:\\src\\app", false},
        {"C:/src/app", false},           {"../app", false},           {"/srv/app.git", false},
        {"file:///srv/app.git", false},  {"::x", false},              {"dir/x:y", false},
        {"://x", false},                 {"ext::sh -c x", false},     {"git-remote+x.1::y", false},
        {"ssh://git@[::1]:2222/r", true}, {"https://[::1]/r", true},
    };
    for (const auto& [address, network] : cases) EXPECT_EQ(is_network_git_remote(address), network) << address;
}

TEST(PhpExtensionAvailability, Rules) {
    using A = ExtensionAvailability;
    std::set<std::string> build = {"mbstring", "redis", "xdebug", "pcntl", "com_dotnet"};
    struct Case {
        std::string platform, extension, version;
        const std::set<std::string>* set;
        A answer;
    } cases[] = {
        {"windows", "xdebug", "8.4", &build, A::turn_on},
        {"linux", "xdebug", "8.4", &build, A::turn_on},
        {"windows", "xdebug", "8.6", &build, A::not_loaded},
        {"windows", "xdebug", "8.6.1", &build, A::turn_on},
        {"windows", "pcntl", "8.4", &build, A::not_on_platform},
        {"linux", "com_dotnet", "8.4", &build, A::not_on_platform},
        {"windows", "com_dotnet", "8.4", &build, A::not_loaded},
        {"windows", "redis", "8.4", &build, A::needs_update},
        {"windows", "mbstring", "8.4", &build, A::not_loaded},
        {"linux", "mbstring", "8.4", &build, A::needs_update},
        {"Windows", "pcntl", "8.4", &build, A::needs_update},
        {"linux", "gd", "8.4", &build, A::not_in_build},
    };
    for (const auto& c : cases)
        EXPECT_EQ(php_extension_availability(c.platform, c.extension, c.version, *c.set), c.answer)
            << c.platform << " " << c.extension << " " << c.version;
}

} // namespace
} // namespace wyvel::running
