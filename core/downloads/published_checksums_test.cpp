#include "core/downloads/published_checksums.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/publisher.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace wyvel::downloads {
namespace {

namespace fs = std::filesystem;
using testing::Publisher;

const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');
const std::string digest_upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string digest_lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ListingResult found(std::string digest) { return std::optional<std::string>(std::move(digest)); }
ListingResult none() { return std::optional<std::string>(); }
ListingResult disagree(std::string file) { return Inconsistent{std::move(file)}; }

TEST(ChecksumListing, ParsesTheListingFormats) {
    struct Case {
        std::string text;
        ListingResult expected;
    };
    const std::vector<Case> cases = {
        {digest_a + "  node.zip\n" + digest_b + "  other.zip\n", found(digest_a)},
        {digest_b + "  other.zip\r\n" + digest_a + " *node.zip", found(digest_a)},
        {digest_a + "  ./node.zip\n", found(digest_a)},
        {digest_a + "\tnode.zip  \n", found(digest_a)},
        {digest_a + "\xc2\xa0node.zip\xe3\x80\x80\n", found(digest_a)}, // no-break and ideographic spaces
        {digest_upper + "  node.zip\n", found(digest_lower)},
        {digest_a + "  NODE.ZIP\n", none()},
        {"", none()},
        {"no-whitespace-here\n" + digest_a + "  node.zip", found(digest_a)},
        {digest_a + "  node.zip\n" + digest_a + "  node.zip\n", found(digest_a)},
        {digest_a + "  node.zip\n" + digest_b + "  node.zip\n", disagree("node.zip")},
        {std::string(40, 'a') + "  node.zip\n", disagree("node.zip")},
        {std::string(64, 'g') + "  node.zip\n", disagree("node.zip")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_checksum_listing(c.text, "node.zip"), c.expected) << c.text;
}

TEST(ChecksumListing, ParsesHashReadmes) {
    const std::string file = "redis-7.2.4.tar.gz";
    struct Case {
        std::string text;
        ListingResult expected;
    };
    const std::vector<Case> cases = {
        {"hash redis-7.2.3.tar.gz sha256 " + digest_b + " http://x\nhash " + file + " sha256 " + digest_upper +
             " http://y\n",
         found(digest_lower)},
        {"hash  " + file + "\tsha256   " + digest_a, found(digest_a)},
        {"hash other.tar.gz sha1 abc\n", none()},
        {"hash " + file + " sha1 " + digest_a + "\n", disagree(file)},
        {"hash " + file + "\n", disagree(file)},
        {"hash " + file + " sha256 " + digest_a + "\nhash " + file + " sha256 " + digest_b, disagree(file)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hash_readme(c.text, file), c.expected) << c.text;
}

TEST(ChecksumListing, ReleaseAssetDigestTakesTheFirstUsableEntry) {
    auto release = nlohmann::json::parse(R"({"assets": [
        {"name": "tool.tar.gz"},
        {"name": "tool.tar.gz", "digest": "sha1:abc"},
        {"name": "other.tar.gz", "digest": "sha256:)" + digest_a + R"("},
        {"name": "tool.tar.gz", "digest": "sha256:)" + digest_upper + R"("}
    ]})");
    EXPECT_EQ(release_asset_digest(release, "tool.tar.gz"), digest_lower);
    EXPECT_EQ(release_asset_digest(release, "missing.tar.gz"), std::nullopt);
    EXPECT_EQ(release_asset_digest(nlohmann::json::parse(R"({"assets": {}})"), "tool.tar.gz"), std::nullopt);
}

TEST(ChecksumSources, UrlsAreClassifiedByPublisher) {
    const auto& o = release_origins();
    struct Case {
        std::string url;
        std::optional<ChecksumSource> expected;
    };
    const std::vector<Case> cases = {
        {"https://download.redis.io/releases/redis-7.2.4.tar.gz",
         ChecksumSource{ChecksumSourceKind::hash_readme,
                        "https://raw.githubusercontent.com/redis/redis-hashes/master/README", "redis-7.2.4.tar.gz",
                        "Redis", true}},
        {"https://download.redis.io/releases/redis-stable.tar.gz", std::nullopt},
        {"https://github.com/valkey-io/valkey/archive/refs/tags/8.0.1.tar.gz",
         ChecksumSource{ChecksumSourceKind::hash_readme,
                        "https://raw.githubusercontent.com/valkey-io/valkey-hashes/main/README", "valkey-8.0.1.tar.gz",
                        "Valkey", true}},
        {"https://github.com/valkey-io/valkey/archive/refs/tags/v8.0.1.tar.gz", std::nullopt},
        {"https://archive.mariadb.org/mariadb-11.4.2/bintar-linux-systemd-x86_64/mariadb-11.4.2.tar.gz",
         ChecksumSource{ChecksumSourceKind::mariadb,
                        "https://archive.mariadb.org/mariadb-11.4.2/bintar-linux-systemd-x86_64/sha256sums.txt",
                        "mariadb-11.4.2.tar.gz", "MariaDB", true}},
        {"https://archive.mariadb.org/mariadb-11.4.2/a/b/c.tar.gz", std::nullopt},
        {"https://nodejs.org/dist/v22.1.0/node-v22.1.0-linux-x64.tar.xz",
         ChecksumSource{ChecksumSourceKind::node, "https://nodejs.org/dist/v22.1.0/SHASUMS256.txt",
                        "node-v22.1.0-linux-x64.tar.xz", "Node.js", false}},
        {"https://github.com/axllent/mailpit/releases/download/v1.20.0/mailpit-linux-amd64.tar.gz",
         ChecksumSource{ChecksumSourceKind::github,
                        "https://api.github.com/repos/axllent/mailpit/releases/tags/v1.20.0",
                        "mailpit-linux-amd64.tar.gz", "GitHub", true}},
        {"https://github.com/cloudflare/cloudflared/releases/latest/download/cloudflared-linux-amd64",
         ChecksumSource{ChecksumSourceKind::github, "https://api.github.com/repos/cloudflare/cloudflared/releases/latest",
                        "cloudflared-linux-amd64", "GitHub", true}},
        {"https://github.com/o/r/releases/latest/download/tool.zip",
         ChecksumSource{ChecksumSourceKind::github, "https://api.github.com/repos/o/r/releases/latest", "tool.zip",
                        "GitHub", false}},
        {"https://github.com/o/r/archive/main/x/tool.zip", std::nullopt},
        {"https://example.com/tool.zip", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(checksum_source_for(c.url, o), c.expected) << c.url;

    EXPECT_EQ(known_publisher_of("https://DOWNLOAD.redis.io./releases/redis-stable.tar.gz", o), "Redis");
    EXPECT_EQ(known_publisher_of("https://archive.mariadb.org/x", o), "MariaDB");
    EXPECT_EQ(known_publisher_of("https://github.com/Valkey-IO/valkey/ARCHIVE/main.zip", o), "Valkey");
    EXPECT_EQ(known_publisher_of("https://github.com/o/r/releases/download/t/f", o), std::nullopt);
    EXPECT_EQ(known_publisher_of("not a url", o), std::nullopt);
    EXPECT_FALSE(is_release_version("v8.0.1"));
    EXPECT_TRUE(is_release_version("8.0.0-rc1"));
}

class PublishedChecksumTest : public ::testing::Test {
protected:
    PublishedChecksumTest() {
        origins_.node = server_.origin() + "/node";
        origins_.github = server_.origin() + "/github";
        origins_.github_api = server_.origin() + "/api";
        // Publishers are told apart by host: MariaDB's stand-in answers under another name.
        origins_.mariadb = mariadb_origin() + "/mariadb";
        origins_.redis = "http://redis.invalid";
        origins_.raw_content = server_.origin() + "/raw";
        client_.total_timeout = std::chrono::seconds(20);
    }

    std::string mariadb_origin() const {
        return "http://localhost" + server_.origin().substr(std::string("http://127.0.0.1").size());
    }

    InstallResult<std::optional<std::string>> lookup(const std::string& url) {
        return wyvel::testing::run(published_checksum(client_, url, origins_));
    }

    Publisher server_;
    HttpClient client_;
    ReleaseOrigins origins_;
};

TEST_F(PublishedChecksumTest, StrictAndLenientSourcesDecide) {
    const std::string mariadb = mariadb_origin() + "/mariadb/mariadb-11.4.2/bintar/mariadb-11.4.2.tar.gz";
    auto unreadable = lookup(mariadb);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "Couldn't read the published checksum for mariadb-11.4.2.tar.gz. Check your connection, then try again.");

    server_.route("/mariadb/mariadb-11.4.2/bintar/sha256sums.txt", testing::ok_reply(""));
    auto not_listed = lookup(mariadb);
    ASSERT_FALSE(not_listed);
    EXPECT_EQ(not_listed.error().text(),
              "MariaDB's published checksums don't list mariadb-11.4.2.tar.gz. Update Quenlo, then try again.");

    server_.route("/mariadb/mariadb-11.4.2/bintar/sha256sums.txt",
                  testing::ok_reply(digest_a + "  mariadb-11.4.2.tar.gz\n" + digest_b + "  mariadb-11.4.2.tar.gz\n"));
    auto disagreeing = lookup(mariadb);
    ASSERT_FALSE(disagreeing);
    EXPECT_EQ(disagreeing.error().text(),
              "The published checksums for mariadb-11.4.2.tar.gz disagree, so it wasn't downloaded. Try again later.");

    // Node's listing is missing: downloaded without a digest.
    auto lenient = lookup(server_.origin() + "/node/dist/v22.1.0/node.tar.xz");
    ASSERT_TRUE(lenient) << lenient.error().text();
    EXPECT_EQ(*lenient, std::nullopt);
}

TEST_F(PublishedChecksumTest, GithubReleaseDigestIsAskedForAsJson) {
    server_.route("/api/repos/o/r/releases/tags/v1",
                  testing::ok_reply(R"({"assets": [{"name": "tool.tar.gz", "digest": "sha256:)" + digest_a + R"("}]})"));
    auto got = lookup(server_.origin() + "/github/o/r/releases/download/v1/tool.tar.gz");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, digest_a);
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].accept, "application/vnd.github+json");

    server_.route("/api/repos/o/r/releases/tags/v2", testing::ok_reply("not json"));
    auto unreadable = lookup(server_.origin() + "/github/o/r/releases/download/v2/tool.tar.gz");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(*unreadable, std::nullopt);
}

// The mail catcher and the tunnel program run on every user's machine: without their digest they
// are refused, where another GitHub download goes ahead without one.
TEST_F(PublishedChecksumTest, ProgramsTheDaemonRunsNeedTheirDigest) {
    const std::string mailpit = server_.origin() + "/github/axllent/mailpit/releases/download/v1.2/mailpit.tar.gz";
    auto unreadable = lookup(mailpit);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "Couldn't read the published checksum for mailpit.tar.gz. Check your connection, then try again.");

    server_.route("/api/repos/cloudflare/cloudflared/releases/latest",
                  testing::ok_reply(R"({"assets": [{"name": "cloudflared-linux-arm64", "digest": "sha256:)" + digest_a +
                                    R"("}]})"));
    const std::string tunnel = server_.origin() + "/github/cloudflare/cloudflared/releases/latest/download/cloudflared-linux-amd64";
    auto not_listed = lookup(tunnel);
    ASSERT_FALSE(not_listed);
    EXPECT_EQ(not_listed.error().text(),
              "GitHub's published checksums don't list cloudflared-linux-amd64. Update Quenlo, then try again.");

    server_.route("/api/repos/axllent/mailpit/releases/tags/v1.2",
                  testing::ok_reply(R"({"assets": [{"name": "mailpit.tar.gz", "digest": "sha256:)" + digest_b + R"("}]})"));
    auto found = lookup(mailpit);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, digest_b);

    auto other = lookup(server_.origin() + "/github/o/r/releases/download/v3/tool.tar.gz");
    ASSERT_TRUE(other) << other.error().text();
    EXPECT_EQ(*other, std::nullopt);
}

TEST_F(PublishedChecksumTest, RefusalsAndUnknownHostsSendNothing) {
    auto other = lookup("http://127.0.0.1:1/tool.tar.gz");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, std::nullopt);

    const std::string stable = "http://redis.invalid/releases/redis-stable.tar.gz";
    auto refused = lookup(stable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), stable + " isn't a Redis release file Quenlo can check against its published "
                                               "checksums, so it wasn't downloaded. Update Quenlo, then try again.");

    wyvel::testing::TempFolder temp;
    const fs::path dest = temp / "redis.tar.gz";
    auto download = wyvel::testing::run(download_with_checksum(client_, stable, dest, DownloadProgress(), origins_));
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().kind, InstallErrorKind::unavailable);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace wyvel::downloads
