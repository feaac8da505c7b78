// Finding the coding assistants, the command lines they are registered with, and what a
// registration command's end means.
#include "core/assistants/assistants.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::assistants {
namespace {

namespace fs = std::filesystem;
using links::AssistantId;

// Writes a small script with its folders and gives the owner execute permission, so it can pass
// for an installed program.
void program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Runs detection on a temporary folder, so the result doesn't depend on what the computer has
// installed.
TEST(Assistants, FoundOnlyWhereTheyAreInstalled) {
    testing::TempFolder dir;
    EXPECT_TRUE(detect_assistants({"", {}}, "/opt/wyvel").empty());

    program(dir.path() / "bin" / "claude");
    program(dir.path() / "bin" / "cursor");  // Cursor on PATH alone isn't found
    program(dir.path() / "apps" / "code" / "code");
    // PATH and the app folder are given separately: claude is found through the first, VS Code
    // through the second.
    auto found = detect_assistants({(dir.path() / "bin").string(), {dir.path() / "apps"}}, "/opt/wyvel");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, AssistantId::claude_code);
    EXPECT_EQ(assistant_runs(found[0]), (dir.path() / "bin" / "claude").string() + " mcp add --scope user wyvel -- /opt/wyvel mcp");
    EXPECT_EQ(found[1].id, AssistantId::vscode);
    // An entry registered by link has no command line to show.
    EXPECT_FALSE(assistant_runs(found[1]));

    program(dir.path() / "apps" / "cursor" / "cursor");
    // The empty PATH drops claude, so VS Code moves to index 0 and Cursor follows at 1.
    found = detect_assistants({"", {dir.path() / "apps"}}, "/opt/wyvel");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].id, AssistantId::cursor);
}

// Only the words with spaces get quotes, and the backslashes of the Windows path come out single,
// as they went in; the doubled ones here are C++ escapes.
TEST(Assistants, ACommandRegistrationReadsAsTyped) {
    const std::string cli = "C:\\Program Files\\wyvel.exe";
    AssistantEntry claude{AssistantId::claude_code, fs::path("/home/me/my tools/claude"), assistant_mcp_install_args(cli), {}};
    EXPECT_EQ(assistant_runs(claude),
              "\"/home/me/my tools/claude\" mcp add --scope user wyvel -- \"C:\\Program Files\\wyvel.exe\" mcp");
}

TEST(Assistants, RegistrationOutcomes) {
    EXPECT_EQ(read_add_outcome("Claude Code", 0, "", "").message, "Added to Claude Code");
    // The upper-case name shows that the match ignores case, and exit code 1 that this text counts
    // as success even when the command failed.
    auto already = read_add_outcome("Claude Code", 1, "", "MCP server WYVEL already exists in user config\n");
    EXPECT_TRUE(already.added);
    EXPECT_EQ(already.message, "Quenlo is already in Claude Code");
    auto silent = read_add_outcome("Claude Code", 1, "", "");
    EXPECT_FALSE(silent.added);
    EXPECT_EQ(silent.message, "Claude Code couldn't add Quenlo: it stopped with exit code 1 and printed nothing");
    EXPECT_EQ(silent.output, "it stopped with exit code 1 and printed nothing");
    // Blank lines are left out; the others are quoted as printed, without a CR that ends them.
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "  line " + std::to_string(i) + "\r\n \n";
    auto failed = read_add_outcome("Claude Code", 2, ten, "");
    EXPECT_EQ(failed.message, "Claude Code couldn't add Quenlo:   line 5\n  line 6\n  line 7\n  line 8\n  line 9\n  line 10");
    EXPECT_EQ(failed.output, "  line 5\n  line 6\n  line 7\n  line 8\n  line 9\n  line 10");
}

} // namespace
} // namespace wyvel::assistants
