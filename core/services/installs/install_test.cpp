#include "core/services/installs/install.hpp"
#include "core/services/installs/mysql_download.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        dir_ = temp_.path();
        env_.system_root = dir_ / "root";
        env_.package_installed = [this](std::string_view package) -> Result<bool> {
            asked_.emplace_back(package);
            return std::ranges::find(missing_, package) == missing_.end();
        };
        install_ = dir_ / "services" / "redis" / "7.0";
    }

    static void write(const fs::path& path, std::string_view text = "x") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    Service service(ServiceKind kind, std::string version) const {
        return Service{std::string(kind_id(kind)), std::move(version), &catalogue_entry(kind), 0, true};
    }

    Result<fs::path> install(ServiceKind kind, const std::optional<ServiceDownload>& source) {
        return install_service_binaries_now(service(kind, "7.0"), install_, source, env_);
    }

    fs::path dir_;
    fs::path install_;
    InstallEnv env_;
    std::vector<std::string> missing_;
    std::vector<std::string> asked_;
};

constexpr std::string_view redis_packages[] = {"redis-server", "redis-tools"};
constexpr SystemLink redis_links[] = {
    {"bin/redis-server", "/usr/bin/redis-server"},
    {"bin/redis-cli", "/usr/bin/redis-cli"},
};
const SystemDownload redis_system{redis_packages, redis_links, ServiceKind::redis};

TEST_F(InstallTest, InstalledProgramIsReturnedWithoutSource) {
    write(install_ / "bin" / "redis-server");
    auto path = install(ServiceKind::redis, std::nullopt);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "bin" / "redis-server");
}

TEST_F(InstallTest, MissingSourceNamesTheLabel) {
    auto path = install(ServiceKind::valkey, std::nullopt);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Valkey isn't available for this computer yet");
    EXPECT_FALSE(fs::exists(staging_folder(install_)));
}

TEST_F(InstallTest, SystemSourceLinksPackagedProgramsAndReplacesOldInstall) {
    write(env_.system_root / "usr/bin/redis-server");
    write(env_.system_root / "usr/bin/redis-cli");
    write(staging_folder(install_) / "leftover");
    write(install_ / "old-file");

    auto path = install(ServiceKind::redis, redis_system);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "bin" / "redis-server");
    EXPECT_TRUE(fs::is_symlink(*path));
    EXPECT_EQ(fs::read_symlink(*path), env_.system_root / "usr/bin/redis-server");
    EXPECT_EQ(fs::read_symlink(install_ / "bin/redis-cli"), env_.system_root / "usr/bin/redis-cli");
    EXPECT_FALSE(fs::exists(install_ / "old-file"));
    EXPECT_FALSE(fs::exists(staging_folder(install_)));
    EXPECT_EQ(asked_, (std::vector<std::string>{"redis-server", "redis-tools"}));
}

TEST_F(InstallTest, MissingPackagesAreNamedWithTheInstallCommand) {
    write(env_.system_root / "usr/bin/redis-server");
    write(env_.system_root / "usr/bin/redis-cli");
    struct Case {
        std::vector<std::string> missing;
        std::string message;
    };
    const Case cases[] = {
        {{"redis-tools"},
         "Redis needs the package redis-tools, which isn't installed. Install it with `sudo apt-get install "
         "redis-tools`."},
        {{"redis-server", "redis-tools"},
         "Redis needs the packages redis-server, redis-tools, which aren't installed. Install them with `sudo apt-get "
         "install redis-server redis-tools`."},
    };
    for (const auto& c : cases) {
        missing_ = c.missing;
        auto path = install(ServiceKind::redis, redis_system);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), c.message);
        EXPECT_FALSE(fs::exists(install_));
        EXPECT_FALSE(fs::exists(staging_folder(install_)));
    }
}

TEST_F(InstallTest, MissingLinkTargetFailsAndKeepsOldInstall) {
    // The package database can't be asked: the link targets still tell.
    env_.package_installed = [](std::string_view) -> Result<bool> { return fail("no dpkg"); };
    write(env_.system_root / "usr/bin/redis-server");
    write(install_ / "old-file");
    auto path = install(ServiceKind::redis, redis_system);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(),
              "Redis can't be installed: " + (env_.system_root / "usr/bin/redis-cli").string() +
                  " is missing. Reinstall its packages with `sudo apt-get install --reinstall redis-server "
                  "redis-tools`.");
    EXPECT_TRUE(fs::exists(install_ / "old-file"));
}

TEST_F(InstallTest, CatalogueSourcesLinkEveryEntryOfAFolder) {
    auto source = system_source(ServiceKind::postgres, "15");
    ASSERT_TRUE(source);
    for (auto name : {"postgres", "initdb", "pg_ctl"}) write(env_.system_root / "usr/lib/postgresql/15/bin" / name);
    write(env_.system_root / "usr/lib/postgresql/15/lib/postgis-3.so");
    write(env_.system_root / "usr/share/postgresql/15/extension/postgis.control");

    auto path = install_service_binaries_now(service(ServiceKind::postgres, "15"), install_, *source, env_);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "bin" / "postgres");
    EXPECT_EQ(fs::read_symlink(install_ / "bin/initdb"), env_.system_root / "usr/lib/postgresql/15/bin/initdb");
    EXPECT_TRUE(fs::is_directory(install_ / "bin")) << "a folder of links, not a link to the folder";
    EXPECT_FALSE(fs::is_symlink(install_ / "bin"));
    EXPECT_TRUE(fs::exists(install_ / "share/extension/postgis.control"));
    EXPECT_TRUE(fs::exists(install_ / "lib/postgis-3.so"));
}

TEST_F(InstallTest, MysqlIsServedByTheMariadbServer) {
    auto source = system_source(ServiceKind::mysql, "10.11");
    ASSERT_TRUE(source);
    for (const auto& link : source->links) {
        fs::path target = env_.system_root / fs::path(link.target).relative_path();
        if (link.link == "share")
            fs::create_directories(target);
        else
            write(target);
    }
    auto path = install_service_binaries_now(service(ServiceKind::mysql, "10.11"), install_, *source, env_);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "bin" / "mysqld");
    EXPECT_EQ(fs::read_symlink(*path), env_.system_root / "usr/sbin/mariadbd");
}

TEST_F(InstallTest, ProgramDownloadIsSavedExecutable) {
    std::vector<std::string> fetched;
    env_.fetch = [&](const std::string& url, const fs::path& to) -> Status {
        fetched.push_back(url);
        EXPECT_EQ(to.parent_path(), staging_folder(install_));
        write(to, "#!/bin/sh\n");
        return {};
    };
    auto path = install(ServiceKind::meilisearch, ProgramDownload{"http://127.0.0.1:1/meilisearch", "meilisearch"});
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "meilisearch");
    EXPECT_EQ(fetched, std::vector<std::string>{"http://127.0.0.1:1/meilisearch"});
    EXPECT_NE(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(InstallTest, DownloadFailuresPassUnchangedAndClearStaging) {
    env_.fetch = [](const std::string&, const fs::path& to) -> Status {
        write(to, "half");
        return fail("download failed: connection refused");
    };
    auto path = install(ServiceKind::meilisearch, ProgramDownload{"http://127.0.0.1:1/m", "meilisearch"});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "download failed: connection refused");
    EXPECT_FALSE(fs::exists(staging_folder(install_)));
    EXPECT_FALSE(fs::exists(install_));
}

TEST_F(InstallTest, UnusableSourcesGiveWholeSentences) {
    struct Case {
        ServiceDownload source;
        std::string message;
    };
    const Case cases[] = {
        // Nothing listens on port 1: the built-in downloader's failure comes through unchanged.
        {ZipDownload{"http://127.0.0.1:1/a.zip"}, "download failed: http://127.0.0.1:1/a.zip: Connection refused"},
        {ProgramDownload{"http://127.0.0.1:1/m", "meilisearch"},
         "download failed: http://127.0.0.1:1/m: Connection refused"},
        {ProgramDownload{"http://127.0.0.1:1/m", "../escape"},
         "Meilisearch can't be installed: the program name `../escape` is not a plain file name."},
    };
    for (const auto& c : cases) {
        auto path = install(ServiceKind::meilisearch, c.source);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), c.message);
    }
    EXPECT_FALSE(fs::exists(dir_ / "services" / "redis" / "escape"));
}

// The whole road: the release's digest from the (fake) GitHub API, the verified download and the
// unpacked tree, with the program found one folder down.
TEST_F(InstallTest, ArchiveIsDownloadedCheckedAndUnpacked) {
    wyvel::testing::Publisher server;
    const fs::path archive = dir_ / "mailpit.tar.gz";
    wyvel::testing::write_test_archive(
        archive, wyvel::testing::ArchiveFormat::tar_gz,
        {{"mailpit-1.2/mailpit", "#!/bin/sh\necho mailpit\n", wyvel::testing::EntryType::file, 0755}});
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.route("/gh/axllent/mailpit/releases/download/v1.2/mailpit.tar.gz", wyvel::testing::ok_reply(bytes));

    env_.origins.github = server.origin() + "/gh";
    env_.origins.github_api = server.origin() + "/api";
    env_.origins.mariadb = "http://mariadb.invalid";
    env_.origins.redis = "http://redis.invalid";
    std::vector<std::string> progress;
    env_.progress = [&progress](std::string_view text) { progress.emplace_back(text); };
    const TarDownload source{server.origin() + "/gh/axllent/mailpit/releases/download/v1.2/mailpit.tar.gz"};

    // A digest that doesn't match refuses the archive and installs nothing.
    server.route("/api/repos/axllent/mailpit/releases/tags/v1.2",
                 wyvel::testing::ok_reply(R"({"assets": [{"name": "mailpit.tar.gz", "digest": "sha256:)" +
                                              std::string(64, '0') + R"("}]})"));
    auto refused = install_service_binaries_now(service(ServiceKind::mail, "1.2"), install_, source, env_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("checksum mismatch for " + source.url)) << refused.error().message();
    EXPECT_FALSE(fs::exists(install_));

    const std::string digest = *wyvel::testing::run(downloads::download_verified(
        env_.http, source.url, dir_ / "probe.tar.gz", std::nullopt, downloads::DownloadProgress()));
    server.route("/api/repos/axllent/mailpit/releases/tags/v1.2",
                 wyvel::testing::ok_reply(R"({"assets": [{"name": "mailpit.tar.gz", "digest": "sha256:)" +
                                              digest + R"("}]})"));
    progress.clear();
    auto path = install_service_binaries_now(service(ServiceKind::mail, "1.2"), install_, source, env_);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "mailpit-1.2" / "mailpit");
    EXPECT_NE(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[progress.size() - 2], "Downloading 100%");
    EXPECT_EQ(progress.back(), "Unpacking");
    // Neither the archive nor its part file is left beside the install.
    for (const auto& entry : fs::directory_iterator(install_.parent_path()))
        EXPECT_EQ(entry.path(), install_) << entry.path();
}

TEST_F(InstallTest, ProgramMissingAfterSwapKeepsNewFolder) {
    env_.fetch = [](const std::string&, const fs::path& to) -> Status {
        write(to);
        return {};
    };
    auto path = install(ServiceKind::meilisearch, ProgramDownload{"http://127.0.0.1:1/m", "other-name"});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Meilisearch downloaded but its program is missing");
    EXPECT_TRUE(fs::exists(install_ / "other-name"));
}

TEST_F(InstallTest, AsyncFormRunsOnTheBlockingPool) {
    write(env_.system_root / "usr/bin/redis-server");
    write(env_.system_root / "usr/bin/redis-cli");
    auto path = wyvel::testing::run(install_service_binaries(service(ServiceKind::redis, "7.0"), install_,
                                                             ServiceDownload{redis_system}, env_));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, install_ / "bin" / "redis-server");
}

} // namespace
} // namespace wyvel::services

namespace wyvel::services {
namespace {

TEST(MysqlDownload, ArchivesAddressOnlyForTheCurrentReleaseForm) {
    downloads::ReleaseOrigins origins;
    origins.mysql = "https://cdn.mysql.test";
    EXPECT_EQ(mysql_archive_url("https://cdn.mysql.test/Downloads/MySQL-8.0/mysql-8.0.40.tar.xz", origins),
              "https://cdn.mysql.test/archives/mysql-8.0/mysql-8.0.40.tar.xz");
    for (const char* url : {"https://cdn.mysql.test/Downloads/MySQL-8.0/extra/file.zip",
                            "https://cdn.mysql.test/Downloads/MySQL-/file.zip", "https://cdn.mysql.test/Downloads/MySQL-8.0/",
                            "https://cdn.mysql.test/downloads/MySQL-8.0/file.zip", "https://other.test/Downloads/MySQL-8.0/f"})
        EXPECT_EQ(mysql_archive_url(url, origins), std::nullopt) << url;
}

TEST(MysqlDownload, MovedReleaseComesFromTheArchives) {
    auto ca_dir = std::filesystem::temp_directory_path() / "wyvel-mysql-test";
    std::filesystem::remove_all(ca_dir);
    auto ca = wyvel::testing::make_test_ca(ca_dir);
    wyvel::testing::Publisher server(ca.identity);
    downloads::ReleaseOrigins origins;
    origins.mysql = server.origin();
    downloads::HttpClient client;
    client.ca_bundle = ca.bundle;
    server.route("/archives/mysql-8.0/mysql.tar.xz", wyvel::testing::ok_reply("old release"));
    auto got = download_mysql_now(client, server.origin() + "/Downloads/MySQL-8.0/mysql.tar.xz", ca_dir / "mysql.tar.xz",
                                  {}, origins);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(server.requests().size(), 2u);

    // A failure other than 404 is the answer; no second address is tried.
    server.route("/Downloads/MySQL-8.4/mysql.tar.xz", wyvel::testing::status_reply(500));
    server.forget_requests();
    auto broken = download_mysql_now(client, server.origin() + "/Downloads/MySQL-8.4/mysql.tar.xz", ca_dir / "b.tar.xz",
                                     {}, origins);
    ASSERT_FALSE(broken);
    EXPECT_EQ(server.requests().size(), 1u);
    std::filesystem::remove_all(ca_dir);
}

} // namespace
} // namespace wyvel::services
