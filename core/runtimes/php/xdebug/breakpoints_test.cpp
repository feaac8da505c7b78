#include "core/base/testing/temp_folder.hpp"
#include "core/runtimes/php/xdebug/breakpoints.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::runtimes::php {
namespace {

using testing::write_file;

std::string workspace(const std::string& breakpoints) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<project version="4">
  <component name="ChangeListManager"><breakpoints><line-breakpoint enabled="true" type="php"/></breakpoints></component>
  <component name="XDebuggerManager">
    <breakpoint-manager>
      <breakpoints>)" +
           breakpoints + R"(
      </breakpoints>
    </breakpoint-manager>
  </component>
</project>
)";
}

const std::string one = R"(<line-breakpoint enabled="true" type="php"><url>file://$PROJECT_DIR$/a.php</url><line>3</line></line-breakpoint>)";

TEST(IdeBreakpoints, CountsEnabledPhpLineBreakpointsOfTheDebuggerComponentOnly) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> count;
    };
    const Case cases[] = {
        {workspace(""), 0},
        {workspace(one + one + R"(<line-breakpoint enabled="false" type="php"/>)"), 2},
        {workspace(R"(<line-breakpoint enabled="true" type="php-line-method"/><line-breakpoint enabled="True" type="php"/>)"), 1},
        {workspace(R"(<line-breakpoint enabled="true" type="javascript"/><line-breakpoint type="php"/>)"), 0},
        // Nested a level deeper, or straight under the manager: not a breakpoint of the list.
        {workspace("<group>" + one + "</group>"), 0},
        {R"(<p><component name="XDebuggerManager"><breakpoint-manager>)" + one + "</breakpoint-manager></component></p>", 0},
        // A self-closing component holds nothing and leaves the next one counted.
        {R"(<p><component name="XDebuggerManager"/><component name="XDebuggerManager"><breakpoint-manager><breakpoints>)" +
             one + "</breakpoints></breakpoint-manager></component></p>",
         1},
        // Cut off while the IDE writes it, two roots, bad UTF-8: not well formed.
        {workspace(one).substr(0, 200), std::nullopt},
        {"<a/><b/>", std::nullopt},
        {workspace(one + "\xff"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(count_enabled_php_breakpoints(c.text), c.count) << c.text;
    const auto twice = "<p>" + std::string(R"(<component name="XDebuggerManager"><breakpoint-manager><breakpoints>)") + one +
                       "</breakpoints><breakpoints>" + one + "</breakpoints></breakpoint-manager></component></p>";
    EXPECT_EQ(count_enabled_php_breakpoints(twice), 2u);
}

class WorkspaceFile : public testing::TempFolderTest {
protected:
    engine::BreakpointTable table;
    std::filesystem::path file() const { return dir / ".idea" / "workspace.xml"; }
    void write(const std::string& text) {
        write_file(file(), text);
        // The stamp is time and size: a rewrite within the clock's step must still differ.
        std::filesystem::last_write_time(file(), std::filesystem::last_write_time(file()) + std::chrono::seconds(++edits_));
    }

private:
    int edits_ = 0;
};

TEST_F(WorkspaceFile, AFileMidWriteKeepsTheLastGoodCountUntilItChanges) {
    EXPECT_EQ(check_ide_breakpoints(table, dir), 0u);  // no .idea
    EXPECT_EQ(engine::cached_ide_breakpoints(table, dir), 0u);
    std::filesystem::create_directories(dir / ".idea");
    EXPECT_EQ(check_ide_breakpoints(table, dir), 0u);  // no workspace.xml

    write(workspace(one + one));
    EXPECT_EQ(check_ide_breakpoints(table, dir), 2u);
    const auto cut = workspace(one + one + one).substr(0, 300);
    write(cut);
    EXPECT_EQ(check_ide_breakpoints(table, dir), 2u);
    // Unchanged, the cut-off file isn't read again: a complete file behind the same stamp goes unseen.
    const auto stamp = std::filesystem::last_write_time(file());
    write_file(file(), "<p/>" + std::string(cut.size() - 4, ' '));
    std::filesystem::last_write_time(file(), stamp);
    EXPECT_EQ(check_ide_breakpoints(table, dir), 2u);
    write(workspace(one + one + one));
    EXPECT_EQ(check_ide_breakpoints(table, dir), 3u);

    std::filesystem::remove(file());
    EXPECT_EQ(check_ide_breakpoints(table, dir), 0u);
}

TEST_F(WorkspaceFile, LinksAreNotFollowedAndTheSizeLimitHolds) {
    const auto elsewhere = dir / "elsewhere";
    write_file(elsewhere / "workspace.xml", workspace(one));
    const auto project = dir / "project";
    std::filesystem::create_directories(project);
    std::filesystem::create_directory_symlink(elsewhere, project / ".idea");
    EXPECT_EQ(check_ide_breakpoints(table, project), 0u);
    std::filesystem::remove(project / ".idea");
    std::filesystem::create_directories(project / ".idea");
    std::filesystem::create_symlink(elsewhere / "workspace.xml", project / ".idea" / "workspace.xml");
    EXPECT_EQ(check_ide_breakpoints(table, project), 0u);

    // Exactly at the limit is read; one byte more isn't.
    auto text = workspace(one);
    const auto padded = [&](std::size_t size) {
        auto out = text;
        out.insert(out.find("</project>"), std::string(size - text.size(), ' '));
        return out;
    };
    write(padded(max_workspace_bytes));
    EXPECT_EQ(check_ide_breakpoints(table, dir), 1u);
    write(padded(max_workspace_bytes + 1));
    EXPECT_EQ(check_ide_breakpoints(table, dir), 0u);
}

TEST(BreakpointTable, QuestionsKeepAFolderWatchedForTheRecentWindow) {
    engine::BreakpointTable table;
    const auto start = engine::BreakpointClock::now();
    EXPECT_EQ(engine::peek_ide_breakpoints(table, "/a", start), 0u);
    EXPECT_EQ(engine::ide_breakpoints_for_site(table, "/b", start), std::nullopt);
    EXPECT_EQ(engine::cached_ide_breakpoints(table, "/a"), std::nullopt);
    EXPECT_EQ(engine::folders_to_recheck(table, start + std::chrono::seconds(599)),
              (std::vector<std::filesystem::path>{"/a", "/b"}));
    engine::peek_ide_breakpoints(table, "/b", start + std::chrono::seconds(300));
    EXPECT_EQ(engine::folders_to_recheck(table, start + std::chrono::seconds(600)), (std::vector<std::filesystem::path>{"/b"}));
    EXPECT_EQ(table.entries.size(), 1u);
}

} // namespace
} // namespace wyvel::runtimes::php
