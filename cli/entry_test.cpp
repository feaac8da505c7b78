/*
 * Runs whole command lines and checks their exit status and captured text. The fixture points
 * WYVEL_HOME at its temp folder for the length of one test, so commands that need the daemon fail
 * at finding it, while the parser's own answers still come through. The last test needs no folder,
 * since it only cuts up strings.
 */
#include "cli/entry.hpp"

#include "cli/testing/captured_run.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::cli {
namespace {

// A data folder where no daemon listens.
class EntryWithoutDaemon : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        const char* old = std::getenv("WYVEL_HOME");
        // The value is copied before setenv runs, because the pointer getenv gave may no longer be
        // valid afterwards.
        if (old) saved_ = old;
        ::setenv("WYVEL_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set is removed again, since set but empty is a different state.
        if (saved_) ::setenv("WYVEL_HOME", saved_->c_str(), 1);
        else ::unsetenv("WYVEL_HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(EntryWithoutDaemon, ExitCodesOfTheParserAndOfAFailedCommand) {
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out_holds, err;
    };
    const Case cases[] = {
        {{}, 2, "", ""},
        {{"--version"}, 0, "0.20.0", ""},
        {{"no-such-command"}, 2, "", ""},
        {{"status"}, 1, "", "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.\n"},
        {{"call", "list"}, 1, "", "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.\n"},
    };
    for (const auto& c : cases) {
        auto run = testing::run_captured(c.words);
        const std::string shown = c.words.empty() ? "(none)" : c.words.front();
        EXPECT_EQ(run.code, c.code) << shown;
        // An empty out_holds is found at position 0 and so accepts any output; an empty err skips
        // its check below.
        EXPECT_NE(run.out.find(c.out_holds), std::string::npos) << shown;
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err) << shown;
        }
    }
}

TEST_F(EntryWithoutDaemon, UnderTheNamePhpEveryWordGoesToTheTool) {
    // --version goes to PHP, not to the parser, so it needs the daemon's answer first.
    auto php = testing::run_captured({"--version"}, "php");
    EXPECT_EQ(php.code, 1);
    EXPECT_EQ(php.err, "Quenlo isn't running. Open Quenlo, then try again.\n");
    auto composer = testing::run_captured({"install"}, "composer");
    EXPECT_EQ(composer.err, "Quenlo isn't running. Open Quenlo, then try again.\n");
    // Only the exact names count.
    auto suffixed = testing::run_captured({"--version"}, "php.exe");
    EXPECT_EQ(suffixed.code, 0);
    EXPECT_NE(suffixed.out.find("0.20.0"), std::string::npos);
}

TEST(Entry, ProgramNameIsTheLastComponent) {
    EXPECT_EQ(program_name("/home/me/.local/share/Quenlo/bin/php"), "php");
    EXPECT_EQ(program_name("composer"), "composer");
    EXPECT_EQ(program_name("./wyvel"), "wyvel");
}

} // namespace
} // namespace wyvel::cli
