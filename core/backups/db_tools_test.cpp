#include "core/backups/db_tools.hpp"

#include "core/backups/database_copy.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "tests/support/mongo_test_server.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace wyvel::backups {
namespace {

namespace fs = std::filesystem;

// A service install whose dump program is a shell script standing in for the real one.
class FakeDumpTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install.path() / "bin");
        target.folder = install.path();
        target.port = 1;
        target.engine = DatabaseEngine::mariadb;
        // A good backup that every failed run must leave alone.
        fs::create_directories(folder.path() / "mariadb" / "shop");
        std::ofstream(folder.path() / "mariadb" / "shop" / good) << "kept";
    }

    void tool(const std::string& body) {
        const auto path = install.path() / "bin" / "mariadb-dump";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.path() / "mariadb" / "shop")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    BackupResult<Backup> dump(RunLimits limits = {}) {
        return dump_database(target, "mariadb", "shop", folder.path(), Reason::manual, 1718000000000, limits);
    }

    testing::TempFolder install;
    testing::TempFolder folder;
    ServiceTarget target;
    const std::string good = "2024-06-01_000000-scheduled.mariadb.sql.gz";
};

TEST_F(FakeDumpTool, AFinishedDumpIsCompressedAndNamed) {
    tool("echo \"CREATE TABLE t (id int);\"\necho '-- Dump completed on 2024-06-10'");
    auto made = dump();
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->id, "mariadb/shop/2024-06-10_061320-manual.mariadb.sql.gz");
    EXPECT_EQ(files(), (std::vector<std::string>{good, "2024-06-10_061320-manual.mariadb.sql.gz"}));
    gzFile gz = ::gzopen((folder.path() / "mariadb" / "shop" / "2024-06-10_061320-manual.mariadb.sql.gz").c_str(), "rb");
    char buf[256] = {};
    const int n = ::gzread(gz, buf, sizeof buf - 1);
    ::gzclose(gz);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "CREATE TABLE t (id int);\n-- Dump completed on 2024-06-10\n");
    EXPECT_EQ(fs::status(folder.path() / "mariadb" / "shop").permissions() & fs::perms::group_all, fs::perms::none);
}

TEST_F(FakeDumpTool, FailedDumpsLeaveNoFileAndTheGoodBackupAlone) {
    struct Case {
        const char* script;
        std::string error;
    };
    const Case cases[] = {
        {"echo 'partial'\necho 'mariadb-dump: Got error: 2013: Lost connection' >&2\nexit 2",
         "Backing up shop failed: mariadb-dump: Got error: 2013: Lost connection"},
        {"exit 1", "Backing up shop failed: it stopped without saying why"},
        // Exit 0, but the script never got to its end.
        {"echo 'CREATE TABLE t (id int);'", "Backing up shop failed: the dump ended before its last statement"},
        // The tool and the child it started are ended when the limit passes.
        {"echo 'partial'\nsleep 30 &\nwait", "Backing up shop failed: it didn't finish within 1 seconds, so it was stopped"},
    };
    for (const auto& c : cases) {
        tool(c.script);
        RunLimits limits;
        limits.limit = std::chrono::seconds(1);
        const auto started = std::chrono::steady_clock::now();
        auto made = dump(limits);
        ASSERT_FALSE(made) << c.script;
        EXPECT_EQ(made.error().text(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(files(), std::vector<std::string>{good}) << c.script;
    }
    // A canceled job stops its tool the same way, whatever time is left.
    tool("echo 'partial'\nsleep 30 &\nwait");
    RunLimits canceled;
    canceled.cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(dump(canceled).error().text(), "Backing up shop failed: its job was canceled, so it was stopped");
    EXPECT_EQ(files(), std::vector<std::string>{good});
}

// A disk that fills up mid-dump: the step says what the system said, compressed or not, and
// leaves no file behind.
TEST_F(FakeDumpTool, ADumpThatCantBeWrittenSaysWhy) {
    const auto random_output = "head -c 3000000 /dev/urandom";
    tool(random_output);
    const auto pg_dump = install.path() / "bin" / "pg_dump";
    std::ofstream(pg_dump) << "#!/bin/sh\n" << random_output << "\n";
    ::chmod(pg_dump.c_str(), 0755);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto compressed = dump();
    ServiceTarget postgres = target;
    postgres.engine = DatabaseEngine::postgres;
    auto plain = dump_database(postgres, "postgres", "shop", folder.path(), Reason::manual, 1718000000000);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    const auto too_large = std::generic_category().message(EFBIG);
    ASSERT_FALSE(compressed);
    EXPECT_EQ(compressed.error().text(), "Backing up shop failed: " + too_large);
    EXPECT_EQ(files(), std::vector<std::string>{good});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "Backing up shop failed: " + too_large);
    EXPECT_TRUE(fs::is_empty(folder.path() / "postgres" / "shop"));
}

// A backup whose compressed data breaks off fails the restore, naming why, where the client alone
// would take the part it got for the whole.
TEST_F(FakeDumpTool, ARestoreFromABrokenFileSaysTheFileCouldntBeRead) {
    const auto client = install.path() / "bin" / "mariadb";
    std::ofstream(client) << "#!/bin/sh\ncat > /dev/null\n";
    ::chmod(client.c_str(), 0755);
    std::string script;
    for (int i = 0; i < 20000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i * 7919 % 100003) + ");\n";
    const auto whole = folder.path() / "whole.sql.gz";
    gzFile gz = ::gzopen(whole.c_str(), "wb6");
    ::gzwrite(gz, script.data(), static_cast<unsigned>(script.size()));
    ::gzclose(gz);
    const auto broken = folder.path() / "mariadb" / "shop" / "2024-06-02_000000-manual.mariadb.sql.gz";
    fs::copy_file(whole, broken);
    fs::resize_file(broken, fs::file_size(whole) / 2);

    ASSERT_TRUE(restore_database(target, whole, "shop", true).has_value());
    auto restored = restore_database(target, broken, "shop", true);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().text().starts_with("Restoring shop failed: the backup file couldn't be read: "))
        << restored.error().text();
}

// A restore into a new name that the server holds twice, in two cases, asks for the exact name;
// one it holds once, in any case, is taken.
TEST_F(FakeDumpTool, ARestoreIntoANewNameNeverTakesAnExistingOne) {
    const auto client = install.path() / "bin" / "mariadb";
    std::ofstream(client) << "#!/bin/sh\n"
                          << "case \"$*\" in *'SHOW DATABASES'*) printf 'shop\\nSHOP\\nBlog\\n';; *) touch \"$0.ran\";; esac\n";
    ::chmod(client.c_str(), 0755);
    const auto backup = folder.path() / "mariadb" / "shop" / good;
    auto twice = restore_database(target, backup, "Shop", false);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "Shop could mean SHOP or shop, which differ only in case. Use the exact name.");
    auto once = restore_database(target, backup, "blog", false);
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text(), "A database named Blog already exists. Choose another name.");
    EXPECT_FALSE(fs::exists(client.string() + ".ran")) << "nothing past the listing ran";
}

// PostgreSQL databases are made and dropped with its own createdb and dropdb, connected as every
// client is, after the other connections to a dropped one are ended.
TEST_F(FakeDumpTool, PostgresDatabasesAreMadeAndDroppedWithItsOwnClients) {
    const auto log = install.path() / "ran.log";
    for (const char* program : {"psql", "createdb", "dropdb"}) {
        const auto path = install.path() / "bin" / program;
        std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << log.string() << "'\n";
        ::chmod(path.c_str(), 0755);
    }
    ServiceTarget postgres = target;
    postgres.engine = DatabaseEngine::postgres;
    postgres.port = 5433;
    auto made = create_service_database(postgres, "o'neil");
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_TRUE(*made);
    auto dropped = drop_service_database(postgres, "o'neil");
    ASSERT_TRUE(dropped) << dropped.error().text();
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string connect = "-h 127.0.0.1 -p 5433 -U root";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "psql " + connect + " -d postgres -tAc SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname",
                         "createdb " + connect + " o'neil",
                         "psql " + connect + " -d postgres -tAc SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                             "WHERE datname = 'o''neil' AND pid <> pg_backend_pid()",
                         "dropdb " + connect + " --if-exists o'neil",
                     }));
}

TEST_F(FakeDumpTool, NamesAreCheckedBeforeAnythingRuns) {
    tool("touch " + (install.path() / "ran").string());
    for (const char* name : {"../x", "-x", ".x", "a/b"}) {
        auto made = dump_database(target, "mariadb", name, folder.path(), Reason::manual, 0);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, BackupError::Kind::bad_name);
    }
    EXPECT_FALSE(fs::exists(install.path() / "ran"));
    EXPECT_EQ(check_db_name(DatabaseEngine::postgres, "Postgres").error().text(),
              "Postgres belongs to the database server, so Quenlo leaves it alone.");
    EXPECT_EQ(quote_option_value("a=b'c\\"), "dbname='a=b\\'c\\\\'");
    EXPECT_EQ(error_tail("1\n\n2\r\n3\n4\n  \n5\n6\n7\n"), "2\n3\n4\n5\n6\n7");
    EXPECT_EQ(limit_words(std::chrono::hours(6)), "6 hours");
    EXPECT_EQ(limit_words(std::chrono::seconds(3600)), "an hour");
    EXPECT_EQ(limit_words(std::chrono::seconds(90)), "1 minutes");
}

TEST(BackupErrors, Texts) {
    EXPECT_EQ(BackupError::of(BackupError::Kind::bad_name, "shop.old").text(),
              "shop.old isn't a database name Quenlo can use. Use letters, digits, _ and -. MongoDB names can't contain . $ or spaces.");
    EXPECT_EQ(BackupError::of(BackupError::Kind::bad_name, "-x").text(),
              "-x isn't a database name Quenlo can use. Use letters, digits, _ and -.");
    BackupError ambiguous = BackupError::of(BackupError::Kind::ambiguous_name, "Shop");
    ambiguous.candidates = {"shop", "SHOP"};
    EXPECT_EQ(ambiguous.text(), "Shop could mean shop or SHOP, which differ only in case. Use the exact name.");
    BackupError wrong = BackupError::of(BackupError::Kind::wrong_engine, {});
    wrong.engine = DatabaseEngine::mariadb;
    EXPECT_EQ(wrong.text(), "That's a MariaDB backup. Restore it into a MariaDB service.");
}

TEST(DatabaseNames, MatchingIgnoresCaseOnlyForMysqlAndMariadb) {
    const std::vector<std::string> listed = {"SHOP", "other", "shop"};
    EXPECT_EQ(*match_database_name(DatabaseEngine::mysql, listed, "shop"), "shop") << "an exact match wins";
    EXPECT_EQ(*match_database_name(DatabaseEngine::mariadb, {"shop"}, "Shop"), "shop");
    EXPECT_EQ(*match_database_name(DatabaseEngine::postgres, {"shop"}, "Shop"), std::nullopt);
    EXPECT_EQ(*match_database_name(DatabaseEngine::mongodb, {"shop"}, "SHOP"), std::nullopt);
    auto ambiguous = match_database_name(DatabaseEngine::mysql, listed, "Shop");
    ASSERT_FALSE(ambiguous.has_value());
    EXPECT_EQ(ambiguous.error().candidates, (std::vector<std::string>{"SHOP", "shop"}));
}

services::BsonValue bson_database(std::vector<services::BsonElement> elements) {
    return services::BsonValue{services::BsonDocument{std::move(elements)}};
}

TEST(MongoDatabases, EachListedElementGivesItsFirstTextName) {
    using services::BsonValue;
    const auto name = [](BsonValue element) -> std::string {
        auto got = listed_database_name(element);
        return got ? *got : got.error().display();
    };
    EXPECT_EQ(name(bson_database({{"name", BsonValue{std::string("shop")}}})), "shop");
    EXPECT_EQ(name(bson_database({{"name", BsonValue{std::string()}}})), "");
    EXPECT_EQ(name(BsonValue{std::string("shop")}), "MongoDB's reply couldn't be read: a database that isn't a document");
    for (auto element : {bson_database({}), bson_database({{"name", BsonValue{std::int32_t{3}}}}),
                         bson_database({{"Name", BsonValue{std::string("x")}}}),
                         bson_database({{"name", BsonValue{1.0}}, {"name", BsonValue{std::string("x")}}})})
        EXPECT_EQ(name(element), "MongoDB's reply couldn't be read: a database without a name");
    EXPECT_EQ(name(bson_database({{"name", BsonValue{std::string("a")}}, {"name", BsonValue{std::string("b")}}})), "a");
}

// A stand-in server answering listDatabases and dropDatabase as MongoDB does.
class MongoService : public ::testing::Test {
protected:
    MongoService()
        : server([this](const std::string& request) -> std::optional<std::string> {
              std::string body;
              services::write_bson_document(body, reply);
              return testing::MongoTestServer::reply(testing::MongoTestServer::request_id(request), body);
          }) {
        target.port = server.port();
        target.engine = DatabaseEngine::mongodb;
    }

    services::BsonDocument sent(std::size_t index) const {
        const auto body = testing::MongoTestServer::request_body(server.requests().at(index));
        std::size_t at = 0;
        std::size_t budget = services::bson_element_budget;
        return *services::read_bson_document(body, at, 0, budget);
    }

    services::BsonDocument reply;
    testing::MongoTestServer server;
    ServiceTarget target;
};

TEST_F(MongoService, ListsSortedWithoutTheServersOwnAndDrops) {
    using services::BsonValue;
    services::BsonArray databases;
    for (const char* name : {"config", "shop", "admin", "b", "local", "B"})
        databases.items.push_back(bson_database({{"name", BsonValue{std::string(name)}}, {"sizeOnDisk", BsonValue{1.0}}}));
    reply.add("databases", BsonValue{databases}).add("ok", BsonValue{1.0});
    auto listed = list_service_databases(target);
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(*listed, (std::vector<std::string>{"B", "b", "shop"}));
    const auto command = sent(0);
    ASSERT_EQ(command.elements.size(), 3u);
    EXPECT_EQ(command.elements[0].name, "listDatabases");
    EXPECT_EQ(std::get<bool>(command.find("nameOnly")->value), true);
    EXPECT_EQ(std::get<std::string>(command.find("$db")->value), "admin");

    // Existing databases count as created; a new one is made by the app's first write.
    EXPECT_EQ(create_service_database(target, "shop"), false);
    EXPECT_EQ(create_service_database(target, "new").error().text(),
              "MongoDB makes a database the first time your app writes to it, so Quenlo doesn't create one.");

    ASSERT_TRUE(drop_service_database(target, "shop").has_value());
    const auto drop = sent(server.requests().size() - 1);
    EXPECT_EQ(drop.elements[0].name, "dropDatabase");
    EXPECT_EQ(std::get<std::string>(drop.find("$db")->value), "shop");

    reply = services::BsonDocument{};
    reply.add("databases", BsonValue{services::BsonDocument{}}).add("ok", BsonValue{1.0});
    EXPECT_EQ(list_service_databases(target).error().text(),
              "Listing databases failed: MongoDB's reply couldn't be read: no list of databases");
    reply = services::BsonDocument{};
    reply.add("ok", BsonValue{0.0}).add("errmsg", BsonValue{std::string("not allowed")});
    EXPECT_EQ(drop_service_database(target, "shop").error().text(), "Dropping shop failed: MongoDB said: not allowed");
}

// A backup made in the folder of database shop goes back through mongorestore: into shop over
// what is there, or into a new name with its collections renamed on the way.
TEST_F(MongoService, RestoresThroughMongorestoreIntoItsOwnOrANewName) {
    using services::BsonValue;
    testing::TempFolder install;
    testing::TempFolder kept;
    fs::create_directories(install.path() / "bin");
    const auto tool = install.path() / "bin" / "mongorestore";
    const auto args = install.path() / "args";
    const auto said = install.path() / "said";
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\ncat '" << said.string()
                        << "' >&2\nexit $(cat '" << said.string() << ".code')\n";
    ::chmod(tool.c_str(), 0755);
    auto says = [&](const std::string& text, int code) {
        std::ofstream(said) << text;
        std::ofstream(said.string() + ".code") << code;
    };
    target.folder = install.path();
    const auto file = kept.path() / "mongodb" / "shop" / "2024-06-01_000000-manual.mongodb.archive.gz";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "archive";
    services::BsonArray databases;
    for (const char* name : {"shop", "Orders"}) databases.items.push_back(bson_database({{"name", BsonValue{std::string(name)}}}));
    reply.add("databases", BsonValue{databases}).add("ok", BsonValue{1.0});
    auto lines = [&] {
        std::ifstream in(args);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) read.push_back(line);
        return read;
    };
    const auto uri = "--uri=mongodb://127.0.0.1:" + std::to_string(server.port());

    says("", 0);
    ASSERT_TRUE(restore_database(target, file, "shop", true).has_value());
    EXPECT_EQ(lines(), (std::vector<std::string>{uri, "--gzip", "--archive=" + file.string(), "--nsInclude=shop.*"}));
    EXPECT_EQ(sent(server.requests().size() - 1).elements[0].name, "dropDatabase");

    ASSERT_TRUE(restore_database(target, file, "shop_copy", false).has_value());
    EXPECT_EQ(lines(), (std::vector<std::string>{uri, "--gzip", "--archive=" + file.string(), "--nsInclude=shop.*",
                                                 "--nsFrom=shop.$coll$", "--nsTo=shop_copy.$coll$"}));

    fs::remove(args);
    const std::pair<std::string, std::string> refused[] = {
        {"orders", "MongoDB already has Orders, which differs from orders only in case. Restore into Orders, or choose "
                   "another name."},
        {"shop", "A database named shop already exists. Choose another name."},
    };
    for (const auto& [name, text] : refused) EXPECT_EQ(restore_database(target, file, name, false).error().text(), text);
    EXPECT_FALSE(fs::exists(args)) << "mongorestore ran for a refused restore";

    const std::tuple<std::string, int, std::string> outcomes[] = {
        {"2024-06-01T00:00:00.000+0000\t2 document(s) failed to restore.\n", 0,
         "Restoring shop_copy failed: 2 documents failed to restore."},
        {"1 document(s) failed to restore.\n", 0, "Restoring shop_copy failed: 1 document failed to restore."},
        {"0 document(s) failed to restore.\n", 0, ""},
        {"Failed: archive is corrupt\n", 1, "Restoring shop_copy failed: Failed: archive is corrupt"},
    };
    for (const auto& [text, code, failure] : outcomes) {
        says(text, code);
        auto restored = restore_database(target, file, "shop_copy", false);
        EXPECT_EQ(restored ? std::string() : restored.error().text(), failure) << text;
    }

    // A copy is a dump of the one database restored under the new name.
    const auto dump_tool = install.path() / "bin" / "mongodump";
    std::ofstream(dump_tool) << "#!/bin/sh\necho archive\n";
    ::chmod(dump_tool.c_str(), 0755);
    says("", 0);
    ASSERT_TRUE(copy_database(target, "shop", "shop_copy", kept.path() / "scratch").has_value());
    const auto copied = lines();
    ASSERT_EQ(copied.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(copied.begin() + 3, copied.end()),
              (std::vector<std::string>{"--nsInclude=shop.*", "--nsFrom=shop.$coll$", "--nsTo=shop_copy.$coll$"}));
    EXPECT_FALSE(fs::exists(kept.path() / "scratch"));
}

} // namespace
} // namespace wyvel::backups
