#include "core/services/running/data_folder.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view redis_config = "# Quenlo's config for this Redis. Changes here are kept. Quenlo also sets\n"
                                          "# the port, the address (127.0.0.1), protected mode and the data folder\n"
                                          "# each time it starts Redis.\n"
                                          "bind 127.0.0.1\n"
                                          "protected-mode yes\n"
                                          "daemonize no\n";

class DataFolderTest : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        dir_ = fs::canonical(temp_.path());
        bin_ = dir_ / "inst" / "bin";
        data_ = dir_ / "services" / "kind" / "data";
        calls_ = dir_ / "calls";
    }

    static void write(const fs::path& path, std::string_view text = "x") { wyvel::testing::write_file(path, text); }

    // A set-up program that notes how it was called, makes the data folder it was given, then
    // runs `tail` (to fail, say).
    fs::path fake(std::string_view name, std::string_view tail = "exit 0") {
        auto path = bin_ / name;
        write(path, "#!/bin/sh\n"
                    "printf '%s\\n' \"$0\" \"$@\" > '" + calls_.string() + "'\n"
                    "prev=\n"
                    "for a in \"$@\"; do\n"
                    "  case $a in --datadir=*) mkdir -p \"${a#--datadir=}\";; esac\n"
                    "  [ \"$prev\" = -D ] && mkdir -p \"$a\"\n"
                    "  prev=$a\n"
                    "done\n" + std::string(tail) + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(calls_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static Service service(ServiceKind kind, std::string version) {
        return Service{std::string(kind_id(kind)), std::move(version), &catalogue_entry(kind), 0, true};
    }

    Status prepare(const Service& s, const fs::path& program, bool as_root = false) {
        return wyvel::testing::run(prepare_data_folder(s, data_, program, ServerHost{"linux", as_root}));
    }

    fs::path dir_;
    fs::path bin_;
    fs::path data_;
    fs::path calls_;
};

TEST_F(DataFolderTest, FirstStartRunsTheKindsSetupAndMarksTheFolder) {
    struct Case {
        ServiceKind kind;
        std::string version;
        std::string_view program;
        std::string_view setup; // "" when the program sets itself up
        bool as_root;
        std::vector<std::string> args;
    };
    const auto d = data_.string();
    const auto inst = (dir_ / "inst").string();
    const auto tmp = "--tmpdir=" + d + ".tmp";
    const Case cases[] = {
        {ServiceKind::postgres, "15", "postgres", "initdb", false,
         {"-D", d, "-U", "root", "--auth=trust", "-E", "UTF8", "--locale=C"}},
        {ServiceKind::mysql, "8.4.9", "mysqld", "", false,
         {"--no-defaults", "--initialize-insecure", "--basedir=" + inst, "--datadir=" + d, tmp}},
        {ServiceKind::mysql, "8.4.9", "mysqld", "", true,
         {"--no-defaults", "--initialize-insecure", "--basedir=" + inst, "--datadir=" + d, tmp, "--user=root"}},
        // The script's own folder's parent is its base, since a folder of links has none.
        {ServiceKind::mariadb, "10.11", "mariadbd", "mariadb-install-db", false,
         {"--no-defaults", "--datadir=" + d, "--auth-root-authentication-method=normal", "--skip-test-db", tmp,
          "--basedir=" + inst}},
        {ServiceKind::mariadb, "11.8.9", "mariadbd", "mariadb-install-db", true,
         {"--no-defaults", "--datadir=" + d, "--auth-root-authentication-method=normal", "--skip-test-db", tmp,
          "--basedir=" + inst, "--user=root"}},
        // This system's MariaDB stands in for MySQL.
        {ServiceKind::mysql, "10.11", "mysqld", "mariadb-install-db", false,
         {"--no-defaults", "--datadir=" + d, "--auth-root-authentication-method=normal", "--skip-test-db", tmp,
          "--basedir=" + inst}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} root={}", kind_id(c.kind), c.version, c.as_root));
        fs::remove_all(dir_ / "inst");
        fs::remove_all(data_);
        auto program = c.setup.empty() ? fake(c.program) : fake(c.setup);
        if (!c.setup.empty()) {
            write(bin_ / c.program);
            program = bin_ / c.program;
        }
        auto prepared = prepare(service(c.kind, c.version), program, c.as_root);
        ASSERT_TRUE(prepared) << prepared.error().message();
        auto expected = c.args;
        expected.insert(expected.begin(), (bin_ / (c.setup.empty() ? c.program : c.setup)).string());
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), c.version);
    }
}

TEST_F(DataFolderTest, MarkedFolderIsLeftAlone) {
    write(data_ / ".wyvel-initialized", "15");
    write(data_ / "PG_VERSION", "15");
    // No initdb at all: it must not be needed.
    auto prepared = prepare(service(ServiceKind::postgres, "15"), bin_ / "postgres");
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_FALSE(fs::exists(calls_));
    EXPECT_EQ(wyvel::testing::read_file(data_ / "PG_VERSION"), "15");
    EXPECT_EQ(std::distance(fs::directory_iterator(data_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DataFolderTest, HalfMadeFolderIsClearedBeforeTheNextTry) {
    auto program = fake("mysqld", "touch \"${4#--datadir=}/half\"; printf '\\nboom\\n\\n' >&2; exit 1");
    auto prepared = prepare(service(ServiceKind::mysql, "8.4.9"), program);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Couldn't create the MySQL data folder: boom");
    EXPECT_TRUE(fs::exists(data_ / "half"));
    EXPECT_FALSE(fs::exists(data_.string() + ".tmp"));  // no server is left to use it
    EXPECT_FALSE(fs::exists(data_ / ".wyvel-initialized"));

    fake("mysqld");
    prepared = prepare(service(ServiceKind::mysql, "8.4.9"), program);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_FALSE(fs::exists(data_ / "half"));
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "8.4.9");
}

// What an earlier try left in the temporary folder can't fail the next set-up; a running server's
// temporary files are left alone.
TEST_F(DataFolderTest, TemporaryFolderIsFreshForEachSetupAndKeptOnceMarked) {
    const fs::path tmp = data_.string() + ".tmp";
    write(tmp / "left-by-an-earlier-try");
    auto program = fake("mysqld", "[ -e \"${5#--tmpdir=}/left-by-an-earlier-try\" ] && exit 1; exit 0");
    auto prepared = prepare(service(ServiceKind::mysql, "8.4.9"), program);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_TRUE(fs::is_directory(tmp));
    EXPECT_FALSE(fs::exists(tmp / "left-by-an-earlier-try"));

    write(tmp / "in-use");
    ASSERT_TRUE(prepare(service(ServiceKind::mysql, "8.4.9"), program));
    EXPECT_TRUE(fs::exists(tmp / "in-use"));
}

TEST_F(DataFolderTest, UnmarkedClusterIsSetAsideNotDeleted) {
    write(data_ / "PG_VERSION", "15");
    write(data_ / "base" / "1" / "16384", "rows");
    fake("initdb");
    auto prepared = prepare(service(ServiceKind::postgres, "15"), bin_ / "postgres");
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_FALSE(fs::exists(data_ / "PG_VERSION")); // the fake made a fresh, empty folder
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "15");
    std::vector<fs::path> aside;
    for (auto& entry : fs::directory_iterator(data_.parent_path())) {
        if (entry.path().filename().string().starts_with("data.set-aside-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(wyvel::testing::read_file(aside[0] / "base" / "1" / "16384"), "rows");
}

TEST_F(DataFolderTest, MissingLibraryReasonFollowsTheCreationSentence) {
    fake("initdb", "echo \"$0: error while loading shared libraries: libicuuc.so.72: cannot open shared object "
                   "file: No such file or directory\" >&2; exit 127");
    auto prepared = prepare(service(ServiceKind::postgres, "15"), bin_ / "postgres");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(),
              "Couldn't create the PostgreSQL data folder: It couldn't start because a shared library it needs is "
              "missing: libicuuc.so.72. Reinstall the package that provides initdb, then start it again.");
}

TEST_F(DataFolderTest, OtherKindsGetAFolderAndAMarkerOnly) {
    for (auto kind : {ServiceKind::memcached, ServiceKind::valkey, ServiceKind::meilisearch, ServiceKind::mail}) {
        SCOPED_TRACE(kind_id(kind));
        fs::remove_all(data_);
        auto prepared = prepare(service(kind, "1.0"), bin_ / "server");
        ASSERT_TRUE(prepared) << prepared.error().message();
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{".wyvel-initialized"});
        EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "1.0");
    }
    EXPECT_FALSE(fs::exists(calls_));
}

TEST_F(DataFolderTest, MarkerKeepsTheFirstVersion) {
    ASSERT_TRUE(prepare(service(ServiceKind::memcached, "1.6"), bin_ / "memcached"));
    ASSERT_TRUE(prepare(service(ServiceKind::memcached, "1.6.40"), bin_ / "memcached"));
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "1.6");
}

TEST_F(DataFolderTest, RedisConfigIsWrittenOnceAndThenTheUsers) {
    const auto conf = data_ / "redis.conf";
    ASSERT_TRUE(prepare(service(ServiceKind::redis, "7.0"), bin_ / "redis-server"));
    EXPECT_EQ(wyvel::testing::read_file(conf), redis_config);
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "7.0");
    // Settings, not secrets.
    EXPECT_EQ(fs::status(conf).permissions(), fs::perms(0644));

    write(conf, "maxmemory 64mb\n");
    ASSERT_TRUE(prepare(service(ServiceKind::redis, "7.0"), bin_ / "redis-server"));
    EXPECT_EQ(wyvel::testing::read_file(conf), "maxmemory 64mb\n");

    // Gone again: written again, although the folder is marked.
    fs::remove(conf);
    ASSERT_TRUE(prepare(service(ServiceKind::redis, "7.0"), bin_ / "redis-server"));
    EXPECT_EQ(wyvel::testing::read_file(conf), redis_config);
}

TEST_F(DataFolderTest, ValkeyRunByThisSystemsRedisGetsRedisConfig) {
    ASSERT_TRUE(prepare(service(ServiceKind::valkey, "7.0"), bin_ / "valkey-server"));
    EXPECT_EQ(wyvel::testing::read_file(data_ / "redis.conf"), redis_config);
}

TEST_F(DataFolderTest, FolderThatCannotBeMadeGivesTheSystemText) {
    write(dir_ / "services" / "kind", "a file where a folder belongs");
    for (auto kind : {ServiceKind::redis, ServiceKind::memcached}) {
        SCOPED_TRACE(kind_id(kind));
        auto prepared = prepare(service(kind, "7.0"), bin_ / "server");
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message(), "Not a directory");
    }
}

// The real set-up programs through a folder of links, as a system install makes it.
TEST_F(DataFolderTest, RealMariaDbSetupThroughLinkedInstall) {
    if (!fs::exists("/usr/bin/mariadb-install-db") || !fs::exists("/usr/sbin/mariadbd"))
        GTEST_SKIP() << "needs mariadb-server";
    fs::create_directories(bin_);
    fs::create_symlink("/usr/bin/mariadb-install-db", bin_ / "mariadb-install-db");
    fs::create_symlink("/usr/sbin/mariadbd", bin_ / "mariadbd");
    fs::create_directory_symlink("/usr/share/mariadb", dir_ / "inst" / "share");
    auto prepared = prepare(service(ServiceKind::mariadb, "10.11"), bin_ / "mariadbd", ::geteuid() == 0);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_TRUE(fs::is_directory(data_ / "mysql"));
    EXPECT_TRUE(fs::is_directory(fs::path(data_.string() + ".tmp")));
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "10.11");
}

TEST_F(DataFolderTest, RealPostgresSetupThroughLinkedInstall) {
    const fs::path packaged = "/usr/lib/postgresql/15";
    if (!fs::exists(packaged / "bin" / "initdb")) GTEST_SKIP() << "needs postgresql-15";
    if (::geteuid() == 0) GTEST_SKIP() << "initdb refuses to run as root: run this test as an unprivileged user";
    fs::create_directories(bin_);
    for (auto& entry : fs::directory_iterator(packaged / "bin"))
        fs::create_symlink(entry.path(), bin_ / entry.path().filename());
    fs::create_directory_symlink(packaged / "lib", dir_ / "inst" / "lib");
    fs::create_directory_symlink("/usr/share/postgresql/15", dir_ / "inst" / "share");
    auto prepared = prepare(service(ServiceKind::postgres, "15"), bin_ / "postgres");
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(wyvel::testing::read_file(data_ / "PG_VERSION"), "15\n");
    EXPECT_EQ(wyvel::testing::read_file(data_ / ".wyvel-initialized"), "15");
}

} // namespace
} // namespace wyvel::services
