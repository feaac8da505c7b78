#include "app/install/laravel_installer.hpp"
#include "app/install/user_path.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/running/command_output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace wyvel;
using namespace wyvel::app;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void executable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

TEST(UserPath, TheBlockComesAndGoesLeavingTheRestAsItWas) {
    const std::string mine = "# mine\nexport EDITOR=vi";
    const auto with = profile_with_block(mine, "/home/ana/it's here");
    EXPECT_TRUE(with.starts_with(mine + "\n"));
    EXPECT_NE(with.find("export PATH='/home/ana/it'\\''s here':\"$PATH\"\n"), std::string::npos);
    EXPECT_EQ(profile_with_block(with, "/other"), with);  // already there: not moved
    EXPECT_EQ(profile_without_block(with), mine + "\n");
    EXPECT_EQ(profile_without_block(mine), mine);
    EXPECT_TRUE(profile_has_block(profile_with_block("", "/b")));
    EXPECT_EQ(tagged_line_value("x\r\n__PHP__ /usr/bin/php \r\n__PHP__/other\n", "__PHP__"), "/usr/bin/php");
    EXPECT_EQ(tagged_line_value("__LARAVEL__\n", "__LARAVEL__"), std::nullopt);
}

TEST(UserPath, ANewLoginShellFindsQuenlosPhpFirst) {
    wyvel::testing::TempFolder home;
    const auto bin = home / "data" / "bin";
    executable(bin / "php");
    executable(home / ".config" / "composer" / "vendor" / "bin" / "laravel");
    std::ofstream(home / ".profile") << "export PATH=\"$HOME/.config/composer/vendor/bin:$PATH\"\n";
    auto before = query_terminal_status(home.path(), bin);
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE((*before)["enabled"].get<bool>());
    EXPECT_FALSE((*before)["phpIsWyvel"].get<bool>());
    EXPECT_TRUE((*before)["laravelIsComposer"].get<bool>()) << before->dump();
    ASSERT_TRUE(update_user_path(home.path(), bin, true));
    auto after = query_terminal_status(home.path(), bin);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE((*after)["enabled"].get<bool>());
    EXPECT_EQ((*after)["php"], (bin / "php").string());
    EXPECT_TRUE((*after)["phpIsWyvel"].get<bool>());
    EXPECT_EQ(read(home / ".config" / "environment.d" / "60-quenlo.conf"), "PATH=" + bin.string() + ":${PATH}\n");
    ASSERT_TRUE(update_user_path(home.path(), bin, false));
    EXPECT_EQ(read(home / ".profile"), "export PATH=\"$HOME/.config/composer/vendor/bin:$PATH\"\n");
    EXPECT_FALSE(fs::exists(home / ".config" / "environment.d" / "60-quenlo.conf"));
}

TEST(LaravelInstaller, ComposersOwnMessageElseItsLastFourErrorLines) {
    EXPECT_EQ(running::last_lines("a\r\nb\r\nc\r\nd\r\ne\r\n", 4), "b\nc\nd\ne");
    EXPECT_EQ(running::last_lines("only", 4), "only");
    EXPECT_EQ(running::last_lines("", 4), "");
    wyvel::testing::TempFolder data;
    const auto bin = data / "bin";
    fs::create_directories(bin);
    EXPECT_FALSE(install_laravel_installer(bin).has_value());  // no shim yet
    std::ofstream(bin / "composer") << "#!/bin/sh\necho \"$*\" > \"$0.args\"\necho warning >&2\n";
    fs::permissions(bin / "composer", fs::perms::owner_all);
    EXPECT_EQ(install_laravel_installer(bin).value(), "Installed");
    EXPECT_EQ(read(bin / "composer.args"), "global require laravel/installer --no-interaction\n");
    std::ofstream(bin / "composer") << "#!/bin/sh\nprintf 'one\\ntwo\\n' >&2\nexit 2\n";
    EXPECT_EQ(install_laravel_installer(bin).error(), "one\ntwo");
    // What Composer prints when the package can't be had: a box with the message, then its usage.
    std::ofstream(bin / "composer") << "#!/bin/sh\n[ \"$COLUMNS\" = 1000 ] || { echo wrapped >&2; exit 1; }\n"
                                       "cat >&2 <<'OUT'\nChanged current directory to /home/u/.config/composer\n"
                                       "\nIn HttpDownloader.php line 323:\n"
                                       "                                                             \n"
                                       "  curl error 6 while downloading https://example.invalid/p2  \n"
                                       "                                                             \n\n"
                                       "require [--dev] [--dry-run] [--prefer-source] [--] [<packages>...]\n\nOUT\nexit 1\n";
    EXPECT_EQ(install_laravel_installer(bin).error(), "curl error 6 while downloading https://example.invalid/p2");
}
