#include "core/base/testing/temp_folder.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/php/system_php.hpp"

#include <gtest/gtest.h>

namespace wyvel::runtimes::php {
namespace {

using testing::read_file;
using testing::write_file;

class PhpRuntime : public testing::TempFolderTest {
protected:
    PhpState state{dir};

    std::string ini_lines_after(std::string_view marker) {
        const std::string text = php_ini_text(state, "8.2");
        const auto at = text.find(marker);
        EXPECT_NE(at, std::string::npos) << text;
        return text.substr(text.find('\n', at) + 1);
    }
};

TEST_F(PhpRuntime, AVersionIsInstalledOnlyWithBothProgramsAsFiles) {
    const auto folder = php_version_dir(state, "8.3");
    write_file(folder / "php", "");
    EXPECT_FALSE(php_version_installed(state, "8.3"));
    std::filesystem::create_directories(folder / "php-cgi");
    EXPECT_FALSE(php_version_installed(state, "8.3"));
    std::filesystem::remove(folder / "php-cgi");
    write_file(dir / "elsewhere", "");
    std::filesystem::create_symlink(dir / "elsewhere", folder / "php-cgi");
    EXPECT_TRUE(php_version_installed(state, "8.3"));
    EXPECT_TRUE(any_php_installed(state));

    const auto [staging, aside] = php_download_dir(state, "8.3");
    EXPECT_EQ(staging, dir / "runtimes" / "php" / "8.3.download");
    EXPECT_EQ(aside, dir / "runtimes" / "php" / "8.3.old");

    EXPECT_EQ(read_php_version_file(state, "8.3"), std::nullopt);
    write_file(folder / "VERSION", "8.3.12\r\n");
    EXPECT_EQ(read_php_version_file(state, "8.3"), "8.3.12");
    write_file(folder / "VERSION", "  ");
    EXPECT_EQ(read_php_version_file(state, "8.3"), "");
}

TEST_F(PhpRuntime, PhpIniLoadsEveryModuleOfTheExtensionFolderInLoadOrder) {
    const auto ext = php_ext_dir(state, "8.2");
    for (auto name : {"redis.so", "pdo_mysql.so", "pdo.so", "mysqlnd.so", "opcache.so", "pcov.so", "xdebug.so",
                      "apcu.so", "notes.txt"})
        write_file(ext / name, "");
    EXPECT_EQ(ini_lines_after("extension_dir = "),
              "extension = mysqlnd\nextension = pdo\nextension = apcu\nextension = pdo_mysql\nextension = redis\n"
              "zend_extension = opcache\n");
    EXPECT_NE(php_ini_text(state, "8.2").find("extension_dir = \"" + ext.string() + "\"\n"), std::string::npos);
    // PCOV loads only for command-line runs.
    auto pcov = pcov_cli_ini_dir(state, "8.2");
    ASSERT_TRUE(pcov);
    EXPECT_EQ(read_file(*pcov / "pcov.ini"), "extension = \"" + (ext / "pcov.so").string() + "\"\n");
}

TEST_F(PhpRuntime, PhpIniCarriesTheSettingsAndRefusesInjectedLines) {
    std::string text = php_ini_base_text(state);
    for (auto line : {"memory_limit = 512M\n", "upload_max_filesize = 100M\n", "post_max_size = 100M\n",
                      "max_execution_time = 120\n", "smtp_port = 2525\n", "SMTP = 127.0.0.1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("auto_prepend_file"), std::string::npos);

    state.settings.memory_limit = "1G\nauto_prepend_file = /tmp/evil.php";
    state.mail_port = 1025;
    write_file(dir / "generated" / "php" / "wyvel-prepend.php", "<?php");
    text = php_ini_base_text(state);
    EXPECT_NE(text.find("memory_limit = 512M\n"), std::string::npos);
    EXPECT_EQ(text.find("evil"), std::string::npos);
    EXPECT_NE(text.find("smtp_port = 1025\n"), std::string::npos);
    EXPECT_NE(text.find("auto_prepend_file = \""), std::string::npos);
}

TEST_F(PhpRuntime, UserSettingsFoldersGetAStarterFileOnce) {
    auto generated = ensure_php_ini_dir(state, "8.2");
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(*generated / "conf.d"));
    EXPECT_EQ(php_ini_scan_dirs(state, "8.2", *generated),
              (*generated / "conf.d").string() + ":" + (dir / "php" / "conf.d").string() + ":" +
                  (dir / "php" / "8.2" / "conf.d").string());
    const auto custom = dir / "php" / "conf.d" / "custom.ini";
    EXPECT_NE(read_file(custom).find("every version"), std::string::npos);
    std::filesystem::remove(custom);
    (void)php_ini_scan_dirs(state, "8.2", *generated);
    EXPECT_FALSE(std::filesystem::exists(custom));
    EXPECT_EQ(cli_ini_scan_dirs(state, "8.2", *generated), php_ini_scan_dirs(state, "8.2", *generated));
}

TEST_F(PhpRuntime, XdebugTextFollowsTheSettings) {
    state.xdebug.modes = {};
    EXPECT_NE(xdebug_ini_text(state, "8.2").find("xdebug.mode = debug\n"), std::string::npos);
    state.xdebug.modes = {"develop", "coverage"};
    EXPECT_NE(xdebug_ini_text(state, "8.2").find("xdebug.mode = develop,coverage\n"), std::string::npos);
    state.xdebug.versions = {"8.2"};
    EXPECT_FALSE(xdebug_active_for(state, "8.2"));
    EXPECT_FALSE(xdebug_cli_ini_dir(state, "8.2"));
    write_file(xdebug_dll_path(php_version_dir(state, "8.2")), "");
    EXPECT_TRUE(xdebug_active_for(state, "8.2"));
    EXPECT_TRUE(xdebug_cli_ini_dir(state, "8.2"));
}

TEST(PhpServers, NamesRotateOverFourSlotsPerVariant) {
    EXPECT_EQ(php_server_name("8.3", false, 0), "php:8.3");
    EXPECT_EQ(php_server_name("8.3", false, 3), "php:8.3#4");
    EXPECT_EQ(php_server_name("8.3", true, 1), "php:8.3#2:debug");
    EXPECT_EQ(php_server_name("8.3", true, 0), "php:8.3:debug");
}

TEST_F(PhpRuntime, VersionChoiceNamesItsSource) {
    sites::Site site;
    site.folder = dir;
    auto choice = php_version_for_site(state, site, "8.2");
    EXPECT_EQ(choice.version, "8.2");
    EXPECT_EQ(php_version_source_text(choice.source), "default");
    site.settings.runtime_version = "7.4";
    choice = php_version_for_site(state, site, "8.2");
    EXPECT_EQ(choice.version, "7.4");
    EXPECT_EQ(php_version_source_text(choice.source), "pinned");
    site.project.emplace();
    site.project->merge.php_source = project::SettingSource::local;
    EXPECT_EQ(php_version_source_text(php_version_for_site(state, site, "8.2").source), "wyvel.local.toml");
}

TEST_F(PhpRuntime, SystemInstallRefusesLinesWithoutAPackageOrWithMissingPackages) {
    auto none = install_system_php(state, "8.4");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "No PHP 8.4 build for linux/x86_64");
    auto pinned_path = install_system_php(state, "../../x");
    ASSERT_FALSE(pinned_path);

    SystemInstallEnv env;
    env.package_installed = [](std::string_view package) -> Result<bool> { return package != "php8.2-cgi"; };
    auto missing = install_system_php(state, "8.2", env);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("php8.2-cgi, which isn't installed"), std::string::npos)
        << missing.error().text();
    EXPECT_FALSE(std::filesystem::exists(php_version_dir(state, "8.2")));
}

TEST_F(PhpRuntime, SystemInstallLinksThePackagedLine) {
    const auto* line = system_php_line("8.2");
    ASSERT_NE(line, nullptr);
    if (!std::filesystem::exists(line->php_cgi)) GTEST_SKIP() << "php8.2-cgi is missing";
    auto installed = install_system_php(state, "8.2");
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_TRUE(php_version_installed(state, "8.2"));
    auto version = read_php_version_file(state, "8.2");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->starts_with("8.2.")) << *version;
    EXPECT_TRUE(std::filesystem::exists(php_ext_dir(state, "8.2") / "opcache.so"));
    EXPECT_FALSE(std::filesystem::exists(php_download_dir(state, "8.2").first));
}

} // namespace
} // namespace wyvel::runtimes::php
