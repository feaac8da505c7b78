#include "core/runtimes/project_versions.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::runtimes {
namespace {

using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;

class ProjectVersionsTest : public wyvel::testing::TempFolderTest {};

TEST_F(ProjectVersionsTest, GoModDirective) {
    struct Case {
        const char* text;
        Opt version;
    };
    const Case cases[] = {
        {"module x\n\ngo 1.22.3\n", "1.22"},
        {"module x\ntoolchain go1.23.0\ngo 1.22\r\n", "1.22"},
        {"go 1.22rc1\n", std::nullopt},
        {"go 1\n", std::nullopt},
        {"go 1.x\ngo 1.22\n", std::nullopt}, // the first directive decides alone
        {"go\t1.22\ngodebug x=1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(dir / "go.mod", c.text);
        EXPECT_EQ(read_go_mod_version(dir), c.version) << c.text;
    }
    write_file(dir / "go.mod", "go 1.22\xff\n");
    EXPECT_EQ(read_go_mod_version(dir), std::nullopt);
    fs::remove(dir / "go.mod");
    EXPECT_EQ(read_go_mod_version(dir), std::nullopt);
}

TEST(GoVersions, PickedNearestNewerOrTheDefault) {
    EXPECT_EQ(go_minor_number("1.+5"), 5u);
    for (const char* bad : {"1.", "1.+", "1.22.3", "2.0", "1.4294967296"}) EXPECT_EQ(go_minor_number(bad), std::nullopt) << bad;
    EXPECT_EQ(pick_go_version("1.21", std::nullopt), "1.24");
    EXPECT_EQ(pick_go_version("1.25", std::nullopt), "1.25");
    EXPECT_EQ(pick_go_version("1.27", "1.24"), "1.27");
    EXPECT_EQ(pick_go_version("1.28", "1.24"), std::nullopt);
    EXPECT_EQ(pick_go_version("2.0", "1.25"), "1.25");
    EXPECT_EQ(pick_go_version(std::nullopt, std::nullopt), "1.27");
}

TEST_F(ProjectVersionsTest, GoInstallDirNeedsTheProgram) {
    const auto runtimes = dir / "runtimes";
    fs::create_directories(runtimes / "go" / "1.25" / "go" / "bin");
    EXPECT_EQ(go_install_dir(runtimes, "1.25"), std::nullopt);
    write_file(runtimes / "go" / "1.25" / "go" / "bin" / "go", "");
    EXPECT_EQ(go_install_dir(runtimes, "1.25"), runtimes / "go" / "1.25" / "go" / "bin");
}

TEST_F(ProjectVersionsTest, RubyFilesInTheirOrder) {
    EXPECT_EQ(parse_ruby_version_text(" ruby-ruby-3.3.0p0 "), "3.3");
    EXPECT_EQ(parse_ruby_version_text("3"), std::nullopt);
    EXPECT_EQ(parse_ruby_version_text("3.x"), std::nullopt);
    EXPECT_EQ(strip_requirement_operators("~> 3.2"), "3.2");
    EXPECT_EQ(strip_requirement_operators("< 3.2"), "< 3.2");

    struct Case {
        const char* file;
        const char* text;
        Opt version;
    };
    const Case cases[] = {
        {".ruby-version", "ruby-3.3.0\n", "3.3"},
        {"Gemfile.lock", "GEM\nRUBY VERSION\n   ruby 3.3.0p0\n\nBUNDLED WITH\n", "3.3"},
        {"Gemfile", "source 'x'\nruby file: \".ruby-version\"\nruby '~> 3.2.0'\n", "3.2"},
        {"Gemfile", "ruby \"~> 3.4\"\n", "3.4"},
        {"Gemfile", "ruby '< 3.2'\n", std::nullopt},
        {".tool-versions", "nodejs 20.1.0\nruby 3.4.1\n", "3.4"},
    };
    for (const auto& c : cases) {
        for (const char* f : {".ruby-version", "Gemfile.lock", "Gemfile", ".tool-versions"}) fs::remove(dir / f);
        write_file(dir / c.file, c.text);
        EXPECT_EQ(detect_ruby_version(dir), c.version) << c.file << ": " << c.text;
    }
    // A .ruby-version that says nothing passes on to the next file.
    write_file(dir / ".ruby-version", "3\n");
    EXPECT_EQ(detect_ruby_version(dir), "3.4");

    EXPECT_EQ(default_ruby_version("3.3", "3.2"), "3.3");
    EXPECT_EQ(default_ruby_version("3.1", "3.2"), "3.2");
    EXPECT_EQ(default_ruby_version("2.7", std::nullopt), "4.0");
}

TEST_F(ProjectVersionsTest, PythonVersionFileIsTrimmedOnly) {
    EXPECT_EQ(read_python_version_file(dir), std::nullopt);
    write_file(dir / ".python-version", "  3.12\n");
    EXPECT_EQ(read_python_version_file(dir), "3.12");
    write_file(dir / ".python-version", " \n\t");
    EXPECT_EQ(read_python_version_file(dir), std::nullopt);
}

} // namespace
} // namespace wyvel::runtimes
