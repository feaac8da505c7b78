#include "core/base/testing/temp_folder.hpp"
#include "core/client/endpoint.hpp"
#include "core/config/config_error.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/runtimes/php/php_extensions.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/php/installs/system_php.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_kind.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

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
    const auto sessions = "session.save_path = \"" + (dir / "php" / "sessions").string() + "\"\n";
    const std::vector<std::string> lines{"memory_limit = 512M\n", "upload_max_filesize = 100M\n",
                                         "post_max_size = 100M\n", "max_execution_time = 120\n",
                                         "smtp_port = 2525\n", "SMTP = 127.0.0.1\n", sessions,
                                         "sendmail_path = \"'" + (dir / "bin" / "sendmail").string() +
                                             "' -t -i --smtp-port 2525\"\n"};
    for (const auto& line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("auto_prepend_file"), std::string::npos);

    state.settings.memory_limit = "1G\nauto_prepend_file = /tmp/evil.php";
    state.mail_port = 1025;
    write_file(dir / "generated" / "php" / "wyvel-prepend.php", "<?php");
    text = php_ini_base_text(state);
    EXPECT_NE(text.find("memory_limit = 512M\n"), std::string::npos);
    EXPECT_EQ(text.find("evil"), std::string::npos);
    EXPECT_NE(text.find("smtp_port = 1025\n"), std::string::npos);
    EXPECT_NE(text.find("' -t -i --smtp-port 1025\"\n"), std::string::npos) << "mail() reaches the catcher's port";
    EXPECT_NE(text.find("auto_prepend_file = \""), std::string::npos);
}

TEST_F(PhpRuntime, UserSettingsFoldersGetAStarterFileOnce) {
    auto generated = ensure_php_ini_dir(state, "8.2");
    ASSERT_TRUE(generated) << generated.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(*generated / "conf.d"));
    const auto sessions = std::filesystem::status(dir / "php" / "sessions");
    EXPECT_EQ(sessions.type(), std::filesystem::file_type::directory) << "PHP's sessions get a folder of their own";
    EXPECT_EQ(sessions.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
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

TEST_F(PhpRuntime, ServerFilesAreKeptUntilALineFolderOrASettingChanges) {
    ServerFilesCache cache;
    const std::vector<std::filesystem::path> folders = {dir / "ext", dir / "generated"};
    for (const auto& folder : folders) std::filesystem::create_directories(folder);
    const ServerFiles files{dir / "generated" / "php.ini", "a:b"};
    const ServerFileInputs inputs;
    auto keep = [&] {
        auto ticket = cache.watch(folders);
        ASSERT_TRUE(ticket);
        cache.keep(*ticket, "8.2", inputs, files);
    };

    keep();
    EXPECT_EQ(cache.find("8.2", inputs), files);
    EXPECT_EQ(cache.find("8.3", inputs), std::nullopt);
    ServerFileInputs other = inputs;
    other.settings.memory_limit = "1G";
    EXPECT_EQ(cache.find("8.2", other), std::nullopt) << "other settings, other files";
    other = inputs;
    other.mail_port = 2526;
    EXPECT_EQ(cache.find("8.2", other), std::nullopt);

    for (const auto& change : {dir / "ext" / "redis.so", dir / "generated" / "php.ini"}) {
        keep();
        ASSERT_EQ(cache.find("8.2", inputs), files);
        write_file(change, "x");
        EXPECT_EQ(cache.find("8.2", inputs), std::nullopt) << change;
    }

    // A change while the files were being prepared: what was prepared before it isn't kept.
    auto ticket = cache.watch(folders);
    ASSERT_TRUE(ticket);
    std::filesystem::remove(dir / "ext" / "redis.so");
    cache.keep(*ticket, "8.2", inputs, files);
    EXPECT_EQ(cache.find("8.2", inputs), std::nullopt);

    EXPECT_EQ(cache.watch({dir / "missing"}), std::nullopt);
}

TEST(PhpServers, NamesRotateOverFourSlotsPerVariant) {
    EXPECT_EQ(php_server_name("8.3", false, 0), "php:8.3");
    EXPECT_EQ(php_server_name("8.3", false, 3), "php:8.3#4");
    EXPECT_EQ(php_server_name("8.3", true, 1), "php:8.3#2:debug");
    EXPECT_EQ(php_server_name("8.3", true, 0), "php:8.3:debug");
}

// Where php-cgi can't take a socket in the run folder (a ':' it would read as host and port, or a
// path too long for a socket), the socket moves to a private folder of the temporary folder,
// never to a port.
class PhpSocketFolders : public testing::TempFolderTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) old_tmp = old;
    }
    void TearDown() override {
        if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ignored;
        for (const auto& made : outside) fs::remove_all(made, ignored);
    }
    std::optional<std::string> old_tmp;
    std::vector<fs::path> outside;
};

TEST_F(PhpSocketFolders, ASocketPhpCantTakeInTheRunFolderGoesToAPrivateFolder) {
    const fs::path tmp = dir / "tmp";
    const fs::path colon_tmp = dir / "t:mp";
    // The run folder at its longest (80 bytes): the plain server's socket fits, the debug one's doesn't.
    const fs::path long_home = dir / std::string(76 - dir.native().size() - 1, 'h');
    ASSERT_EQ(client::run_dir(long_home), long_home / "run");
    struct Case {
        fs::path home;
        fs::path tmpdir;
        std::string name;
        bool in_run_folder;
        fs::path temp;  // where the private folder is made otherwise
    };
    const Case cases[] = {
        {dir / "home", tmp, "php:8.2", true, {}},
        {dir / "ho:me", tmp, "php:8.2", false, tmp},
        {dir / "ho:me", tmp, "php:8.2#4:debug", false, tmp},
        {long_home, tmp, "php:8.2", true, {}},
        {long_home, tmp, "php:8.2#2:debug", false, tmp},
        // A temporary folder with a ':' of its own gives way to /tmp.
        {dir / "ho:me", colon_tmp, "php:8.2", false, "/tmp"},
    };
    for (const auto& c : cases) {
        ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
        PhpState state{c.home};
        auto socket = php_server_socket(state, c.name);
        ASSERT_TRUE(socket) << c.home << " " << c.name << ": " << socket.error().message();
        EXPECT_EQ(socket->native().find(':'), std::string::npos) << *socket;
        EXPECT_LE(socket->native().size(), config::max_socket_path) << *socket;
        if (c.in_run_folder) {
            EXPECT_EQ(socket->parent_path(), client::run_dir(c.home)) << *socket;
            continue;
        }
        const fs::path folder = socket->parent_path();
        EXPECT_EQ(folder.parent_path(), c.temp) << *socket;
        if (c.temp == "/tmp") outside.push_back(folder);
        EXPECT_EQ(testing::mode_of(folder), 0700u) << folder;
        // The same home keeps its folder; another home gets its own.
        EXPECT_EQ(php_server_socket(state, c.name).value_or(""), *socket);
        PhpState other{c.home.native() + "2"};
        const fs::path others = php_server_socket(other, c.name).value_or("").parent_path();
        if (c.temp == "/tmp") outside.push_back(others);
        EXPECT_NE(others, folder);
    }
}

TEST_F(PhpSocketFolders, AFolderPlantedUnderThatNameIsRefusedAndALooseOneTightened) {
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    PhpState state{dir / "ho:me"};
    auto first = php_server_socket(state, "php:8.2");
    ASSERT_TRUE(first) << first.error().message();
    const fs::path folder = first->parent_path();

    fs::remove(folder);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", folder);
    auto linked = php_server_socket(state, "php:8.2");
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message().find("Remove that folder"), std::string::npos) << linked.error().message();

    fs::remove(folder);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(php_server_socket(state, "php:8.2"));
    EXPECT_EQ(testing::mode_of(folder), 0700u);
}

TEST_F(PhpRuntime, VersionChoiceNamesItsSource) {
    sites::Site site;
    site.folder = dir;
    auto choice = php_version_for_site(state, site, "8.2");
    EXPECT_EQ(choice.version, "8.2");
    EXPECT_EQ(php_version_source_text(choice.source), "default");
    site.settings->runtime_version = "7.4";
    choice = php_version_for_site(state, site, "8.2");
    EXPECT_EQ(choice.version, "7.4");
    EXPECT_EQ(php_version_source_text(choice.source), "pinned");
    site.project.emplace();
    site.project->merge.php_source = project::SettingSource::local;
    EXPECT_EQ(php_version_source_text(php_version_for_site(state, site, "8.2").source), "wyvel.local.toml");
}

TEST_F(PhpRuntime, ASiteUsesTheServersOfItsOwnLineOnlyWhenPhpServesIt) {
    auto engine = engine::testing::test_engine(dir / "home");
    sites::Site site;
    site.folder = dir;
    site.kind = sites::php_kind("Laravel", "public");
    site.settings->runtime_version = "8.3";
    const std::pair<std::string_view, bool> keys[] = {
        {"8.3", true}, {"8.3:debug", true}, {"8.2", false}, {"8.33", false}, {"8", false}};
    for (const auto& [key, uses] : keys) EXPECT_EQ(site_uses_php_server(*engine, key, site), uses) << key;
    site.kind = sites::static_kind("Static", ".", false);
    EXPECT_FALSE(site_uses_php_server(*engine, "8.3", site)) << "files are served without PHP";
}

TEST_F(PhpRuntime, SystemInstallRefusesLinesWithoutAPackageOrWithMissingPackages) {
    // A line whose packages aren't here names them, and the lines that are.
    SystemInstallEnv absent;
    absent.package_installed = [](std::string_view package) -> Result<bool> { return !package.starts_with("php8.4"); };
    auto none = install_system_php(state, "8.4", absent);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "PHP 8.4 needs the packages php8.4-cli, php8.4-cgi, which aren't installed. Install "
                                   "them with `sudo apt-get install php8.4-cli php8.4-cgi`. " + php_lines_here_text());
    const auto* line = system_php_line("8.3");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->packages, (std::vector<std::string>{"php8.3-cli", "php8.3-cgi"}));
    EXPECT_EQ(line->php, "/usr/bin/php8.3");
    EXPECT_EQ(line->php_cgi, "/usr/bin/php-cgi8.3");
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
    // The packaged Xdebug module is the line's Xdebug, loaded once Xdebug is on for the line.
    if (std::filesystem::exists(php_ext_dir(state, "8.2") / "xdebug.so")) {
        EXPECT_TRUE(std::filesystem::exists(xdebug_dll_path(php_version_dir(state, "8.2"))));
        EXPECT_FALSE(xdebug_active_for(state, "8.2"));
        state.xdebug.versions = {"8.2"};
        EXPECT_TRUE(xdebug_active_for(state, "8.2"));
    }
}

// Another line's packages install their programs the same way: 8.3's become PHP 8.3 here.
TEST_F(PhpRuntime, EveryPackagedLineIsLinkedTheSameWay) {
    const auto bin = dir / "usr-bin";
    const auto ext = dir / "ext-8.3";
    std::filesystem::create_directories(ext);
    for (const auto* name : {"php8.3", "php-cgi8.3"}) {
        write_file(bin / name, "#!/bin/sh\nprintf '8.3.7\\n" + ext.string() + "\\n'\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const std::vector<SystemPhpLine> lines = {{"8.3", {"php8.3-cli", "php8.3-cgi"}, bin / "php8.3", bin / "php-cgi8.3"}};
    SystemInstallEnv env;
    env.package_installed = [](std::string_view) -> Result<bool> { return true; };
    env.lines = lines;
    auto installed = install_system_php(state, "8.3", env);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_TRUE(php_version_installed(state, "8.3"));
    EXPECT_EQ(read_php_version_file(state, "8.3"), "8.3.7");
    EXPECT_EQ(std::filesystem::read_symlink(php_cgi_path(state, "8.3")), bin / "php-cgi8.3");
    EXPECT_EQ(std::filesystem::read_symlink(php_ext_dir(state, "8.3")), ext);
}

void fake_line(const PhpState& state, std::string_view minor) {
    write_file(php_exe_path(state, minor), "");
    write_file(php_cgi_path(state, minor), "");
}

// A `php` that runs `body` as a shell script.
void fake_php(const PhpState& state, std::string_view minor, std::string_view body) {
    const auto php = php_exe_path(state, minor);
    write_file(php, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(php, std::filesystem::perms::owner_all);
}

TEST_F(PhpRuntime, ComposerPicksAnInstalledLineOnlyWhenTheDefaultDoesNotFit) {
    struct Case {
        std::optional<std::string> composer;
        std::string default_version;
        std::vector<std::string_view> installed;
        std::string version;
        std::string source;
    };
    const Case cases[] = {
        {std::nullopt, "8.4", {"8.3"}, "8.4", "default"},
        {R"({"require": {"php": "^8.1"}})", "8.4", {"8.3", "8.5"}, "8.4", "default"},
        {R"({"require": {"php": "^8.1"}})", "8.0", {"8.3", "8.5", "8.6"}, "8.5", "composer.json"},
        {R"({"require": {"php": ">=8.6"}})", "8.0", {"8.6"}, "8.6", "composer.json"},
        {R"({"require": {"php": ">=8.6"}})", "8.0", {"8.5"}, "8.0", "default"},
        {R"({"require": {"php": "~8.2.0"}})", "8.4", {"8.2", "8.3"}, "8.2", "composer.json"},
        {R"({"require": {"php": "foo"}})", "8.0", {"8.3"}, "8.0", "default"},
        {R"({"require": {"php": 8.3}})", "8.0", {"8.3"}, "8.0", "default"},
        {R"({"require": {"php": "^8.3"}})", "8.x", {"8.3"}, "8.x", "default"},
    };
    sites::Site site;
    site.folder = dir / "shop";
    std::filesystem::create_directories(site.folder);
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir / "runtimes");
        std::filesystem::remove(site.folder / "composer.json");
        for (auto minor : c.installed) fake_line(state, minor);
        if (c.composer) write_file(site.folder / "composer.json", *c.composer);
        engine::clear_composer_cache(*state.composer);
        const auto choice = php_version_for_site(state, site, c.default_version);
        EXPECT_EQ(choice.version, c.version) << c.composer.value_or("none") << " / " << c.default_version;
        EXPECT_EQ(php_version_source_text(choice.source), c.source) << c.composer.value_or("none");
    }
    // Only known lines count, whatever the list holds.
    write_file(site.folder / "composer.json", R"({"require": {"php": ">=8.0"}})");
    EXPECT_EQ(installed_php_for_constraint(site.folder, {"9.9", "8.1", "8.6"}), "8.1");
    EXPECT_EQ(installed_php_for_constraint(site.folder, {"9.9"}), std::nullopt);
}

TEST_F(PhpRuntime, ComposerChoiceIsKeptBrieflyWhileTheFileKeepsItsTime) {
    sites::Site site;
    site.folder = dir / "shop";
    fake_line(state, "8.6");
    const auto file = site.folder / "composer.json";
    write_file(file, R"({"require": {"php": ">=8.6"}})");
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.6");

    // The same modification time within the window: the kept choice answers.
    const auto written = std::filesystem::last_write_time(file);
    write_file(file, R"({"require": {"php": "^8.0"}})");
    std::filesystem::last_write_time(file, written);
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.6");
    // Another modification time: computed again at once.
    std::filesystem::last_write_time(file, written + std::chrono::seconds(5));
    const auto choice = php_version_for_site(state, site, "8.0");
    EXPECT_EQ(choice.version, "8.0");
    EXPECT_EQ(choice.source, PhpVersionSource::default_version);
    // A kept "use the default" follows a changed default.
    EXPECT_EQ(php_version_for_site(state, site, "8.1").version, "8.1");

    // After the window the file is read again even with the same time.
    write_file(file, R"({"require": {"php": ">=8.6"}})");
    std::filesystem::last_write_time(file, written + std::chrono::seconds(5));
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.0");
    state.composer->fresh = std::chrono::milliseconds(0);
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.6");

    // An install empties the cache, so a line that now fits is seen.
    state.composer->fresh = std::chrono::milliseconds(60000);
    write_file(file, R"({"require": {"php": "~8.3.0"}})");
    std::filesystem::last_write_time(file, written);
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.0");
    fake_line(state, "8.3");
    std::filesystem::last_write_time(file, written);
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.0");
    engine::clear_composer_cache(*state.composer);
    EXPECT_EQ(php_version_for_site(state, site, "8.0").version, "8.3");
}

TEST(PhpModules, ExpectedModulesFollowTheLine) {
    struct Case {
        std::string_view minor;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"8.4", {"igbinary", "opcache", "bcmath", "core", "opentelemetry"}, {"imap", "lexbor", "uri"}},
        {"8.5.1", {"lexbor", "uri", "msgpack"}, {"igbinary", "imap"}},
        {"8.3", {"imap", "igbinary", "zlib", "readline"}, {"lexbor"}},
        {"8.0", {"igbinary", "imap"}, {"opentelemetry"}},
        {"eight", {"core", "imap", "opcache"}, {"igbinary", "lexbor"}},
    };
    for (const auto& c : cases) {
        const auto modules = expected_php_modules(c.minor);
        for (const auto& name : c.present) EXPECT_TRUE(modules.contains(name)) << c.minor << " " << name;
        for (const auto& name : c.absent) EXPECT_FALSE(modules.contains(name)) << c.minor << " " << name;
    }
    EXPECT_EQ(php_minor_of("8.4.12"), "8.4");
    EXPECT_EQ(php_minor_of("8"), "8");
}

TEST_F(PhpRuntime, ModulesOfAFailedRunAreTheExpectedOnesForAMinute) {
    // No php at all: the expected set, and nothing kept.
    EXPECT_EQ(php_modules(state, "8.3"), expected_php_modules("8.3"));
    EXPECT_TRUE(state.modules.empty());

    fake_php(state, "8.3", "exit 255");
    EXPECT_EQ(php_modules(state, "8.3"), expected_php_modules("8.3"));
    ASSERT_TRUE(state.modules.contains("8.3"));
    // Within the minute PHP isn't asked again.
    fake_php(state, "8.3", "printf '[PHP Modules]\\nCore\\ndate\\n\\n[Zend Modules]\\nZend OPcache\\n'");
    EXPECT_EQ(php_modules(state, "8.3"), expected_php_modules("8.3"));
    state.modules_fresh = std::chrono::milliseconds(0);
    EXPECT_EQ(php_modules(state, "8.3"), (std::set<std::string>{"core", "date", "opcache"}));
}

TEST_F(PhpRuntime, RealPhpListsItsModules) {
    if (!std::filesystem::exists("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    auto installed = install_system_php(state, "8.2");
    ASSERT_TRUE(installed) << installed.error().text();
    const auto modules = php_modules(state, "8.2");
    for (auto name : {"core", "date", "pcre", "opcache"}) EXPECT_TRUE(modules.contains(name)) << name;
    EXPECT_NE(modules, expected_php_modules("8.2"));
}

TEST(PhpExtensionViews, MissingExtensionSentences) {
    struct Case {
        ExtensionFix fix;
        std::string_view name;
        std::string_view version;
        std::optional<std::string_view> other;
        std::string_view text;
    };
    using enum ExtensionFix;
    const Case cases[] = {
        {turn_on, "xdebug", "8.4", std::nullopt, "Turn Xdebug on for PHP 8.4 on the Runtimes screen."},
        {turn_on, "Xdebug", "8.4", std::nullopt, "Add extension=Xdebug to an .ini file in Quenlo's php/conf.d folder."},
        {not_on_this_platform, "com_dotnet", "8.4", std::nullopt, "com_dotnet doesn't exist for PHP on Linux."},
        {older_build, "redis", "8.3", std::nullopt,
         "The PHP 8.3 installed here is an older build without redis, and Quenlo's current build has it. Update PHP "
         "8.3 on the Runtimes screen."},
        {not_in_wyvel_build, "xdebug", "8.6", std::nullopt, "Xdebug isn't available for PHP 8.6 previews yet."},
        {not_in_wyvel_build, "xdebug", "8.5", std::nullopt, "No PHP version in Quenlo has xdebug yet."},
        {not_in_wyvel_build, "igbinary", "8.5", "8.4", "PHP 8.4 has igbinary: pick it in the site's settings."},
        {not_loaded, "gd", "8.2", std::nullopt,
         "PHP 8.2 here has gd but didn't load it. Run php -m in the site's folder to see why."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(missing_extension_text(c.fix, c.name, c.version, c.other, "Linux"), c.text) << c.name;
    // A packaged line gains a module by its package, whichever family the package is named for.
    EXPECT_EQ(missing_extension_text(older_build, "pdo_mysql", "8.2", std::nullopt, "Linux",
                                     extension_package("8.2", "pdo_mysql")),
              "PHP 8.2 here comes from this system's packages, and the one with pdo_mysql isn't installed. Install it "
              "with `sudo apt-get install php8.2-mysql`, then restart the site.");
    EXPECT_EQ(extension_package("8.3", "imap"), "php8.3-imap");
    EXPECT_EQ(extension_fix_text(not_in_wyvel_build), "notInWyvelBuild");
}

TEST(PhpExtensionSearch, FindsTheNewestOtherLineThatHasTheExtensionAndAsksNoFurther) {
    const std::map<std::string_view, std::set<std::string>> modules = {
        {"8.5", {"swoole"}}, {"8.4", {"redis"}}, {"8.3", {"swoole", "redis"}}, {"8.1", {}}, {"8.0", {"Oci8"}}};
    struct Case {
        std::string_view extension;
        std::string_view site;
        std::optional<std::string_view> found;
        std::vector<std::string_view> asked;
    };
    const Case cases[] = {
        {"redis", "8.5", "8.4", {"8.4"}},
        {"swoole", "8.4", "8.5", {"8.5"}},
        {"swoole", "8.5", "8.3", {"8.4", "8.3"}},
        // A preview or an older line searches every offered one.
        {"oci8", "8.6", std::nullopt, {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
        {"Oci8", "7.4", "8.0", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> asked;
        const auto found = find_php_with_extension(c.extension, c.site, [&](std::string_view line) {
            asked.push_back(line);
            auto at = modules.find(line);
            return at == modules.end() ? std::set<std::string>{} : at->second;
        });
        EXPECT_EQ(found, c.found) << c.extension << " on " << c.site;
        EXPECT_EQ(asked, c.asked) << c.extension << " on " << c.site;
    }
}

TEST_F(PhpRuntime, RequiredExtensionsAreNormalisedNames) {
    write_file(dir / "composer.json",
               R"({"require": {"php": "^8.2", "EXT-Redis": "*", "ext-zend-opcache": "*", "vendor/ext-x": "1"},
                   "require-dev": {"ext-pcov": "*"}})");
    EXPECT_EQ(composer_required_extensions(dir), (std::set<std::string>{"opcache", "pcov", "redis"}));
    EXPECT_TRUE(composer_required_extensions(dir / "nowhere").empty());
}

class PhpScripts : public testing::TempFolderTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
        engine = engine::testing::test_engine(dir / "home");
        config_of(*engine)->php_version = "8.2";
        php_of(*engine) = std::make_shared<PhpState>(data_dir_of(*engine));
        auto installed = install_system_php(*php_of(*engine), "8.2");
        ASSERT_TRUE(installed) << installed.error().text();
        site.name = "blog";
        site.domain = "blog.test";
        site.folder = dir / "blog";
        site.settings->env = {{"APP_ENV", "local"}};
        std::filesystem::create_directories(site.folder);
    }

    std::shared_ptr<engine::Engine> engine;
    sites::Site site;
};

TEST_F(PhpScripts, AScriptRunsWithTheSitesLineInItsFolder) {
    auto none = run_site_php_script(*engine, site, "artisan", {}, std::chrono::seconds(5));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "blog.test has no artisan file");
    for (auto outside : {"../blog/artisan", "/etc/passwd", "-v"})
        EXPECT_EQ(run_site_php_script(*engine, site, outside, {}, std::chrono::seconds(5)).error(),
                  "blog.test has no " + std::string(outside) + " file");

    // The monitor's prepend file is set in php.ini but emptied for the run.
    write_file(data_dir_of(*engine) / "generated" / "php" / "wyvel-prepend.php", "<?php echo 'prepended';");
    write_file(site.folder / "artisan",
               "<?php\necho PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, ' ', getcwd(), ' ', getenv('APP_ENV'), ' ',"
               " getenv('WYVEL_SITE'), ' [', ini_get('auto_prepend_file'), '] ', implode(',', array_slice($argv, 1)),"
               " \"\\n\";\nfwrite(STDERR, \" note \\n\");\n");
    auto ran = run_site_php_script(*engine, site, "artisan", {"migrate:status"}, std::chrono::seconds(20));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->out, "8.2 " + site.folder.string() + " local blog [] migrate:status,--no-ansi,--no-interaction\n");
    EXPECT_EQ(ran->err, " note \n");

    write_file(site.folder / "artisan", "<?php\nfwrite(STDERR, \"Error\\n\");\nexit(1);\n");
    EXPECT_EQ(run_site_php_script(*engine, site, "artisan", {}, std::chrono::seconds(20)).error(), "Error");

    // Another line than the site's doesn't stand in for it.
    site.settings->runtime_version = "8.4";
    EXPECT_EQ(run_site_php_script(*engine, site, "artisan", {}, std::chrono::seconds(20)).error(),
              "PHP 8.4 isn't installed yet. Open the site once, then try again.");
}

TEST_F(PhpScripts, ARunPastItsLimitIsStopped) {
    write_file(site.folder / "artisan", "<?php\nsleep(30);\n");
    const auto started = std::chrono::steady_clock::now();
    auto slow = run_site_php_script(*engine, site, "artisan", {}, std::chrono::seconds(1));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "php artisan  took longer than 1 s and was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

} // namespace
} // namespace wyvel::runtimes::php
