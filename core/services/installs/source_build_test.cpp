#include "core/services/installs/source_build.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::EntryType;
using wyvel::testing::ok_reply;
using wyvel::testing::TestEntry;

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

TEST(SourceBuild, AFailureShowsTheLastSixLinesOfErrorOutput) {
    struct Case {
        const char* what;
        std::string output;
        std::string expected;
    };
    const std::string tools = "Redis needs Apple's Command Line Tools to build. Install them with xcode-select --install, "
                              "then try again.";
    const Case cases[] = {
        {"three lines", numbered_lines(3), "Redis didn't build: line 1\nline 2\nline 3"},
        {"twenty lines", numbered_lines(20), "Redis didn't build: line 15\nline 16\nline 17\nline 18\nline 19\nline 20"},
        {"empty lines count", "a\n\n\nb\n\n\nc", "Redis didn't build: \n\nb\n\n\nc"},
        {"the tools are missing", "xcrun: error: invalid active developer path (/x), missing XCODE-SELECT", tools},
        {"no developer tools", "xcode-select: note: No developer tools were found", tools},
        {"xcode-select alone", "see xcode-select", "Redis didn't build: see xcode-select"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build_failure_message("Redis", c.output), c.expected);
    }
}

TEST(SourceBuild, MakeSeesOnlyTheVariablesItNeeds) {
    ::setenv("Path", "/wrong/case", 1);
    ::setenv("WYVEL_SECRET_FOR_TEST", "x", 1);
    const auto env = SourceBuildOptions::daemon_build_environment();
    ::unsetenv("Path");
    ::unsetenv("WYVEL_SECRET_FOR_TEST");
    for (const auto& [name, value] : env)
        EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "LANG" || name == "TMPDIR" || name == "SDKROOT" ||
                    name == "DEVELOPER_DIR")
            << name;

    const auto command = build_command("/src/redis-8.2.10", 4, {{"PATH", "/usr/bin"}});
    EXPECT_EQ(command.program, "make");
    EXPECT_EQ(command.args, (std::vector<std::string>{"-C", "src", "-j4", "BUILD_TLS=no"}));
    EXPECT_EQ(command.cwd, "/src/redis-8.2.10");
    EXPECT_TRUE(command.clear_env);
}

// A stand-in of Redis's download site and hash list, serving tiny source trees whose Makefile
// makes the two programs.
class SourceBuildRun : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        if (std::system("command -v make >/dev/null 2>&1") != 0) GTEST_SKIP() << "make is not installed";
        if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        origins_.redis = publisher_.origin();
        origins_.raw_content = publisher_.origin();
        client_.connect_timeout = std::chrono::seconds(5);
        client_.read_timeout = std::chrono::seconds(5);
        options_.environment = {{"PATH", "/usr/bin:/bin"}};
    }
    void TearDown() override {
        if (old_tmp_) {
            ::setenv("TMPDIR", old_tmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    std::string serve(const std::vector<TestEntry>& entries) {
        const std::string name = "redis-8.2.10.tar.gz";
        const auto archive = dir / "kit" / name;
        fs::create_directories(archive.parent_path());
        wyvel::testing::write_python_archive(archive, ArchiveFormat::tar_gz, entries);
        publisher_.route("/releases/" + name, ok_reply(wyvel::testing::file_bytes(archive)));
        publisher_.route("/redis/redis-hashes/master/README",
                         ok_reply("hash " + name + " sha256 " + wyvel::testing::sha256sum(archive) + " url\n"));
        return publisher_.origin() + "/releases/" + name;
    }

    downloads::InstallResult<void> build(const std::vector<TestEntry>& entries) {
        auto url = serve(entries);
        auto progress = [this](std::string_view text) { progress_.emplace_back(text); };
        return build_from_source_now(catalogue_entry(ServiceKind::redis), url, staging_, client_, origins_, progress,
                                     options_);
    }

    std::optional<std::string> old_tmp_;
    wyvel::testing::Publisher publisher_;
    downloads::ReleaseOrigins origins_;
    downloads::HttpClient client_;
    SourceBuildOptions options_;
    fs::path staging_ = dir / "services/redis/8.2.10.partial";
    std::vector<std::string> progress_;
};

const TestEntry good_makefile{"redis-8.2.10/src/Makefile",
                              "all:\n\tprintf server > redis-server\n\tprintf cli > redis-cli\n"};

TEST_F(SourceBuildRun, TheTwoProgramsAreCopiedOutAndTheSourcesGo) {
    // A file at the top comes first; the folder after it is still found.
    ASSERT_TRUE(build({{"README", "x"}, good_makefile}));
    EXPECT_EQ(wyvel::testing::read_file(staging_ / "bin/redis-server"), "server");
    EXPECT_EQ(wyvel::testing::read_file(staging_ / "bin/redis-cli"), "cli");
    EXPECT_NE(std::ranges::find(progress_, "Building (about a minute)"), progress_.end());
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(SourceBuildRun, FailuresSayWhatWentWrongAndLeaveNoSources) {
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        std::function<void(SourceBuildOptions&)> set;
        std::string expected; // the start of the message: make adds its own last line
    };
    const Case cases[] = {
        {"no Makefile in src", {{"redis-8.2.10/Makefile", "all:\n"}}, {}, "Redis source is incomplete"},
        {"make fails",
         {{"redis-8.2.10/src/Makefile", "all:\n\t@echo one >&2; echo two >&2; echo three >&2; exit 2\n"}},
         {},
         "Redis didn't build: one\ntwo\nthree\nmake: *** "},
        {"no make",
         {good_makefile},
         [](SourceBuildOptions& o) { o.environment = {{"PATH", "/nonexistent"}}; },
         "Redis needs make and a C compiler to build. Install them with `sudo apt-get install build-essential`, then "
         "try again."},
        {"too slow",
         {{"redis-8.2.10/src/Makefile", "all:\n\tsleep 30\n"}},
         [](SourceBuildOptions& o) { o.limit = std::chrono::milliseconds(300); },
         "Redis didn't build within 0 minutes, so it was stopped. Start it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options_ = SourceBuildOptions{};
        options_.environment = {{"PATH", "/usr/bin:/bin"}};
        if (c.set) c.set(options_);
        auto failed = build(c.entries);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text().starts_with(c.expected)) << failed.error().text();
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

} // namespace
} // namespace wyvel::services
