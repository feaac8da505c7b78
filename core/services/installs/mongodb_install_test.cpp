#include "core/services/installs/mongodb_install.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::EntryType;
using wyvel::testing::ok_reply;
using wyvel::testing::TestEntry;

std::string digest_of(const fs::path& file) { return wyvel::testing::sha256sum(file); }

json feed_with(std::vector<std::pair<std::string, std::string>> entries) {
    json downloads = json::array();
    for (auto& [url, sha] : entries) downloads.push_back({{"archive", {{"url", url}, {"sha256", sha}}}});
    return json{{"versions", json::array({json{{"version", "100.19.1"}, {"downloads", downloads}}})}};
}

TEST(MongoDbToolsFeed, TheFirstEntryForTheUrlDecides) {
    const std::string url = "https://host/tools/db/t.zip";
    const std::string good(64, 'a'), upper(64, 'B');
    struct Case {
        const char* what;
        json feed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a listed digest", feed_with({{"https://host/other.zip", good}, {url, good}}), good},
        {"upper case is read in lower case", feed_with({{url, upper}}), std::string(64, 'b')},
        {"a short digest ends the search", feed_with({{url, std::string(63, 'a')}, {url, good}}), std::nullopt},
        {"not hexadecimal", feed_with({{url, std::string(63, 'a') + "g"}}), std::nullopt},
        {"no entry for it", feed_with({{"https://host/other.zip", good}}), std::nullopt},
        {"the url differs in case", feed_with({{"https://host/tools/db/T.zip", good}}), std::nullopt},
        {"elements of the wrong type are skipped",
         json{{"versions", json::array({1, json{{"downloads", json::array({"x", json{{"archive", {{"url", url}, {"sha256", good}}}}})}}})}},
         good},
        {"no versions", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_mongodb_tools_feed(c.feed, url), c.expected);
    }
}

TEST(MongoDbArchive, FileNameIsTheUrlsLastPart) {
    EXPECT_EQ(archive_file_name("https://h/linux/mongodb-linux-x86_64-8.0.34.tgz"), "mongodb-linux-x86_64-8.0.34.tgz");
    EXPECT_EQ(archive_file_name("plain.zip"), "plain.zip");
}

class MongoDbUnzip : public wyvel::testing::TempFolderTest {};

TEST_F(MongoDbUnzip, SymbolFilesAreSkippedAndEscapesOrLinksRefused) {
    const auto zip = dir / "server.zip";
    wyvel::testing::write_python_archive(zip, ArchiveFormat::zip,
                                         {{"mongodb/bin/mongod", "server", EntryType::file, 0755},
                                          {"mongodb/bin/mongod.pdb", "symbols"},
                                          {"mongodb/bin/Other.PDB", "symbols"}});
    ASSERT_TRUE(unzip_mongodb_archive(zip, dir / "out"));
    EXPECT_EQ(wyvel::testing::read_file(dir / "out/mongodb/bin/mongod"), "server");
    EXPECT_FALSE(fs::exists(dir / "out/mongodb/bin/mongod.pdb"));
    EXPECT_FALSE(fs::exists(dir / "out/mongodb/bin/Other.PDB"));

    const auto escaping = dir / "escaping.zip";
    wyvel::testing::write_python_archive(escaping, ArchiveFormat::zip, {{"../evil", "x"}});
    auto refused = unzip_mongodb_archive(escaping, dir / "out2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), escaping.string() + ": an entry would land outside the folder");
    EXPECT_FALSE(fs::exists(dir / "evil"));

    // A folder below the destination that is a link elsewhere is not written through.
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out3");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out3/mongodb");
    auto through = unzip_mongodb_archive(zip, dir / "out3");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().text(), zip.string() + ": mongodb/bin/mongod would be written through a symlink");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(MongoDbUnzip, TheSweepDeletesSymbolFilesButNotThroughLinks) {
    wyvel::testing::write_file(dir / "staging/a/bin/mongod.PDB", "x");
    wyvel::testing::write_file(dir / "staging/a/bin/mongod", "x");
    wyvel::testing::write_file(dir / "outside/keep.pdb", "x");
    fs::create_directory_symlink(dir / "outside", dir / "staging/linked");
    remove_pdb_files(dir / "staging");
    EXPECT_FALSE(fs::exists(dir / "staging/a/bin/mongod.PDB"));
    EXPECT_TRUE(fs::exists(dir / "staging/a/bin/mongod"));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.pdb"));
}

// A stand-in of MongoDB's hosts serving a signed server archive and a tools archive.
class MongoDbInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wyvel::testing::have_gpg()) GTEST_SKIP() << "gpg is not installed";
        release_ = wyvel::testing::make_openpgp_key(kit_ / "ring", "release");
        other_ = wyvel::testing::make_openpgp_key(kit_ / "ring", "other");
        client_.connect_timeout = std::chrono::seconds(5);
        client_.read_timeout = std::chrono::seconds(5);
    }

    // Serves the server archive (zip or tgz, by its name) with `entries`, and the tools zip.
    void serve(const std::string& archive_name, const std::vector<TestEntry>& entries) {
        const auto format = archive_name.ends_with(".zip") ? ArchiveFormat::zip : ArchiveFormat::tar_gz;
        const auto archive = kit_ / archive_name;
        wyvel::testing::write_python_archive(archive, format, entries);
        const auto tools = kit_ / "mongodb-database-tools-100.19.1.zip";
        wyvel::testing::write_python_archive(tools, ArchiveFormat::zip,
                                             {{"tools/bin/mongodump", "dump", EntryType::file, 0755},
                                              {"tools/bin/mongorestore", "restore", EntryType::file, 0755}});
        plan_.archive_url = publisher_.origin() + "/linux/" + archive_name;
        plan_.checksum_url = plan_.archive_url + ".sha256";
        plan_.signature_url = plan_.archive_url + ".sig";
        plan_.tools_url = publisher_.origin() + "/tools/db/mongodb-database-tools-100.19.1.zip";
        plan_.tools_feed_url = publisher_.origin() + "/tools/db/full.json";
        plan_.release_key = release_.armoured;
        digest_ = digest_of(archive);
        publisher_.route("/linux/" + archive_name, ok_reply(wyvel::testing::file_bytes(archive)));
        publisher_.route("/linux/" + archive_name + ".sha256", ok_reply(digest_ + "  " + archive_name + "\n"));
        publisher_.route("/linux/" + archive_name + ".sig", ok_reply(wyvel::testing::openpgp_signature({release_}, archive)));
        publisher_.route("/tools/db/mongodb-database-tools-100.19.1.zip", ok_reply(wyvel::testing::file_bytes(tools)));
        publisher_.route("/tools/db/full.json", ok_reply(feed_with({{plan_.tools_url, digest_of(tools)}}).dump()));
    }

    downloads::InstallResult<void> install() {
        auto progress = [this](std::string_view text) { progress_.emplace_back(text); };
        return install_mongodb_now(client_, plan_, staging_, progress, limits_);
    }

    std::string failure() {
        auto done = install();
        EXPECT_FALSE(done);
        EXPECT_FALSE(fs::exists(staging_)) << "the staging folder stays after a failure";
        return done ? std::string() : done.error().text();
    }

    wyvel::testing::TempFolder temp_;
    fs::path kit_ = temp_ / "kit";
    fs::path staging_ = temp_ / "services/mongodb/8.0.34.partial";
    wyvel::testing::Publisher publisher_;
    wyvel::testing::OpenPgpKey release_, other_;
    downloads::HttpClient client_;
    MongoDbDownload plan_;
    MongoDbLimits limits_;
    std::string digest_;
    std::vector<std::string> progress_;
};

const std::vector<TestEntry> zip_server = {{"mongodb-8.0.34/bin/mongod", "#!/bin/sh\n", EntryType::file, 0755},
                                           {"mongodb-8.0.34/bin/mongod.pdb", "symbols"}};

TEST_F(MongoDbInstall, ASignedArchiveAndListedToolsFillTheStagingFolder) {
    serve("mongodb-linux-x86_64-8.0.34.zip", zip_server);
    ASSERT_TRUE(install()) << install().error().text();
    EXPECT_TRUE(fs::exists(staging_ / "mongodb-8.0.34/bin/mongod"));
    EXPECT_FALSE(fs::exists(staging_ / "mongodb-8.0.34/bin/mongod.pdb"));
    EXPECT_TRUE(fs::exists(staging_ / "tools/bin/mongorestore"));
    EXPECT_FALSE(fs::exists(staging_ / "mongodb-linux-x86_64-8.0.34.zip"));
    EXPECT_FALSE(fs::exists(staging_ / "mongodb-database-tools-100.19.1.zip"));
    EXPECT_NE(std::ranges::find(progress_, "Checking MongoDB's signature"), progress_.end());
}

TEST_F(MongoDbInstall, SymbolFilesATarBringsAreSwept) {
    serve("mongodb-linux-x86_64-8.0.34.tgz", {{"mongodb-8.0.34/bin/mongod", "#!/bin/sh\n", EntryType::file, 0755},
                                              {"mongodb-8.0.34/bin/mongod.PDB", "symbols"}});
    ASSERT_TRUE(install());
    EXPECT_TRUE(fs::exists(staging_ / "mongodb-8.0.34/bin/mongod"));
    EXPECT_FALSE(fs::exists(staging_ / "mongodb-8.0.34/bin/mongod.PDB"));
}

TEST_F(MongoDbInstall, EachRefusalLeavesNothingBehind) {
    const std::string name = "mongodb-linux-x86_64-8.0.34.zip";
    const std::string route = "/linux/" + name;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string expected;
    };
    const Case cases[] = {
        {"a checksum file over the limit",
         [&] { publisher_.route(route + ".sha256", ok_reply(std::string(65'537, '\n'))); },
         "Couldn't read MongoDB's checksum for " + name + ". Check your connection, then try again."},
        {"an unsized checksum answer over the limit",
         [&] { publisher_.route(route + ".sha256", wyvel::testing::unsized_reply(std::string(65'537, '\n'))); },
         "Couldn't read MongoDB's checksum for " + name + ". Check your connection, then try again."},
        {"a checksum file without the archive",
         [&] { publisher_.route(route + ".sha256", ok_reply(digest_ + "  other.zip\n")); },
         "MongoDB's checksum file doesn't list " + name + ", so Quenlo didn't install it. Try again later."},
        {"two digests for the archive",
         [&] {
             publisher_.route(route + ".sha256",
                                ok_reply(digest_ + "  " + name + "\n" + std::string(64, '0') + "  " + name + "\n"));
         },
         "The published checksums for " + name + " disagree, so it wasn't downloaded. Try again later."},
        {"a feed that isn't JSON",
         [&] { publisher_.route("/tools/db/full.json", ok_reply("{")); },
         "Couldn't read the checksum for MongoDB's Database Tools. Check your connection, then try again."},
        {"a feed with a short digest first",
         [&] {
             publisher_.route("/tools/db/full.json",
                                ok_reply(feed_with({{plan_.tools_url, std::string(63, 'a')},
                                                    {plan_.tools_url, std::string(64, 'a')}})
                                             .dump()));
         },
         "MongoDB's tools feed doesn't list Database Tools 100.19.1 for this computer. Update Quenlo, then try again."},
        {"a signature by another key",
         [&] {
             publisher_.route(route + ".sig", ok_reply(wyvel::testing::openpgp_signature({other_}, kit_ / name)));
         },
         name + "'s signature doesn't match MongoDB's release key, so Quenlo didn't install it."},
        {"no signature", [&] { publisher_.route(route + ".sig", wyvel::testing::status_reply(404)); },
         "Couldn't read MongoDB's signature for " + name + ". Check your connection, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(name, zip_server);
        c.spoil();
        EXPECT_EQ(failure(), c.expected);
    }
}

TEST_F(MongoDbInstall, ChecksumFileAtTheLimitIsRead) {
    const std::string name = "mongodb-linux-x86_64-8.0.34.zip";
    serve(name, zip_server);
    std::string listing = digest_ + "  " + name + "\n";
    listing += std::string(65'536 - listing.size(), '\n');
    publisher_.route("/linux/" + name + ".sha256", ok_reply(listing));
    EXPECT_TRUE(install());
}

TEST_F(MongoDbInstall, AnEscapingEntryOrAMissingToolFailsTheInstall) {
    serve("mongodb-linux-x86_64-8.0.34.zip", {{"../mongod", "x"}});
    EXPECT_TRUE(failure().ends_with(": an entry would land outside the folder"));

    serve("mongodb-linux-x86_64-8.0.34.zip", {{"mongodb/bin/mongo", "x"}});
    EXPECT_EQ(failure(), "MongoDB downloaded but mongod is missing. Try again later.");
}

} // namespace
} // namespace wyvel::services
