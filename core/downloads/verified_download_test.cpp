/*
 * Runs downloads against publisher servers started by the fixtures and checks the resulting files,
 * digests, progress texts and error kinds. The base fixture serves plain HTTP and wraps the
 * coroutine in a blocking `download` helper that records progress. The HTTPS fixture builds on it,
 * adding a second server whose certificate comes from an authority made during set-up. Tests
 * change the shared `client_` between calls to alter limits or trust.
 */
#include "core/downloads/verified_download.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/ca/local_ca.hpp"
#include "tests/support/publisher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wyvel::downloads {
namespace {

namespace fs = std::filesystem;
using testing::Publisher;
using testing::FakeReply;

// A well-formed digest of some other content.
constexpr std::string_view other_digest = "e6a46b1479b5ed4b3a0f4d80d8a2e9e9c5f27ba4aa0a4b2b0b3e4d4d2b1d6b1e";

using wyvel::testing::read_file;

// Holds one server, one set of client settings and one temporary folder for each test.
class VerifiedDownloadTest : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        dir_ = temp_.path();
        // Short timeouts make a stuck transfer fail the test instead of hanging it.
        client_.connect_timeout = std::chrono::seconds(5);
        client_.read_timeout = std::chrono::seconds(5);
        client_.total_timeout = std::chrono::seconds(20);
    }

    // `client_` is passed by value, so a test can change it between calls and keep its settings
    // after a call. Progress lines pile up in `progress_` over several calls.
    InstallResult<std::string> download(const std::string& target, const fs::path& dest,
                                        std::optional<std::string> expected = std::nullopt) {
        auto on_progress = [this](std::uint64_t written, std::optional<std::uint64_t> total) {
            progress_.push_back(download_progress_text(written, total));
        };
        return wyvel::testing::run(
            download_verified(client_, server_.origin() + target, dest, std::move(expected), on_progress));
    }

    // Gets the digest by downloading the body without an expected value, so the tests need no
    // second SHA-256 code. It leaves a file named "probe" and adds lines to `progress_`.
    std::string digest_of(const std::string& body) {
        server_.route("/digest-probe", testing::ok_reply(body));
        auto got = download("/digest-probe", dir_ / "probe");
        EXPECT_TRUE(got);
        return got ? *got : "";
    }

    Publisher server_;
    HttpClient client_;
    fs::path dir_;
    std::vector<std::string> progress_;
};

TEST(DownloadNames, PartFileReplacesTheLastExtension) {
    EXPECT_EQ(part_path("/d/download.zip"), "/d/download.part");
    EXPECT_EQ(part_path("/d/download.tar.gz"), "/d/download.tar.part");
    EXPECT_EQ(part_path("/d/mailpit"), "/d/mailpit.part");
}

TEST(DownloadNames, ProgressTextUsesPercentOrDecimalMegabytes) {
    EXPECT_EQ(download_progress_text(50, 200), "Downloading 25%");
    // More bytes than announced give more than 100%; the value isn't capped.
    EXPECT_EQ(download_progress_text(300, 200), "Downloading 150%");
    EXPECT_EQ(download_progress_text(999'999, std::nullopt), "Downloading 0 MB");
    // An announced size of zero is treated like an unknown one.
    EXPECT_EQ(download_progress_text(1'000'000, 0), "Downloading 1 MB");
}

TEST_F(VerifiedDownloadTest, FileIsCheckedThenMovedIntoPlace) {
    const std::string body(200'000, 'q');
    const std::string digest = digest_of(body);
    // 32 bytes of SHA-256 as two hex digits each.
    ASSERT_EQ(digest.size(), 64u);
    server_.route("/files/download.tar.gz", testing::ok_reply(body));
    const fs::path dest = dir_ / "sub" / "download.tar.gz";
    // A stale part file from an earlier attempt is rewritten, not appended to.
    fs::create_directories(dest.parent_path());
    std::ofstream(part_path(dest)) << "stale bytes";

    std::string upper = digest;
    // An expected digest in capitals has to match, while the returned one stays in lower case, as
    // the comparison with `digest` below shows.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Drops the lines that `digest_of` added, so the checks at the end see just this download.
    progress_.clear();
    auto got = download("/files/download.tar.gz", dest, upper);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, digest);
    EXPECT_EQ(read_file(dest), body);
    EXPECT_FALSE(fs::exists(part_path(dest)));
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.back(), "Downloading 100%");
}

TEST_F(VerifiedDownloadTest, MismatchRemovesThePartFileAndKeepsTheOldFile) {
    server_.route("/a.zip", testing::ok_reply("new bytes"));
    const std::string actual = digest_of("new bytes");
    const fs::path dest = dir_ / "a.zip";
    // The first value has the right length but other digits. The one with a newline has 65
    // characters against 64 and fails on length, which shows that nothing is trimmed.
    for (std::string expected : {std::string(other_digest), actual + "\n", std::string()}) {
        // The old file is written again in each round, so the last check speaks for that round
        // alone.
        std::ofstream(dest) << "old";
        auto got = download("/a.zip", dest, expected);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, InstallErrorKind::checksum);
        EXPECT_EQ(got.error().text(), "checksum mismatch for " + server_.origin() + "/a.zip: expected " + expected +
                                          ", got " + actual);
        EXPECT_FALSE(fs::exists(part_path(dest)));
        EXPECT_EQ(read_file(dest), "old");
    }
}

// A 404 has a kind of its own, and another error status is a general HTTP failure. In neither case
// may the error page's body end up in a file.
TEST_F(VerifiedDownloadTest, ErrorStatusesMakeNoFile) {
    server_.route("/broken", testing::status_reply(500, "oops"));
    const fs::path dest = dir_ / "x.zip";

    // No route is set for this path, so the server answers 404.
    auto missing = download("/missing", dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstallErrorKind::not_found);
    EXPECT_EQ(missing.error().text(), "download failed: " + server_.origin() + "/missing: HTTP status 404 Not Found");

    auto broken = download("/broken", dest);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, InstallErrorKind::http);
    EXPECT_TRUE(broken.error().text().starts_with("download failed: " + server_.origin() + "/broken: HTTP status 500"));
    EXPECT_FALSE(fs::exists(part_path(dest)));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(VerifiedDownloadTest, RedirectsAreFollowedAndLoopsRefused) {
    server_.redirect("/releases/latest/a.tar.gz", server_.origin() + "/cdn/hop");
    // The relative target is resolved against "/cdn/hop", which gives "/objects/a.tar.gz".
    server_.redirect("/cdn/hop", "../objects/a.tar.gz", 307);
    server_.route("/objects/a.tar.gz", testing::ok_reply("payload"));
    auto got = download("/releases/latest/a.tar.gz", dir_ / "a.tar.gz");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(read_file(dir_ / "a.tar.gz"), "payload");

    server_.redirect("/loop/a", "/loop/b");
    server_.redirect("/loop/b", "/loop/a", 301);
    auto looped = download("/loop/a", dir_ / "b.tar.gz");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind, InstallErrorKind::http);
    // The message names the URL that was asked for first, not the hop where following stopped.
    EXPECT_EQ(looped.error().text(), "download failed: " + server_.origin() + "/loop/a: refused a redirect: too many, or from HTTPS to plain HTTP");
    // The first URL and nine redirects: ten visited, the tenth redirect refused.
    EXPECT_EQ(server_.requests_for("/loop/a").size() + server_.requests_for("/loop/b").size(), 10u);
}

TEST_F(VerifiedDownloadTest, BodyWithoutLengthReportsMegabytes) {
    // Without an announced length there is no percentage to work out, so progress falls back to
    // megabytes.
    server_.route("/stream", testing::unsized_reply(std::string(1'500'000, 'z')));
    auto got = download("/stream", dir_ / "stream.bin");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(fs::file_size(dir_ / "stream.bin"), 1'500'000u);
    ASSERT_FALSE(progress_.empty());
    // The first chunk is smaller than a megabyte and rounds down to 0; the full 1,500,000 bytes
    // round down to 1.
    EXPECT_EQ(progress_.front(), "Downloading 0 MB");
    EXPECT_EQ(progress_.back(), "Downloading 1 MB");
}

TEST_F(VerifiedDownloadTest, SizeLimitAndUnreachableHostAreHttpFailures) {
    client_.max_download_bytes = 10;
    // One reply announces its 100 bytes and the other doesn't, so the limit has to hold with and
    // without a stated length.
    server_.route("/big", testing::ok_reply(std::string(100, 'b')));
    server_.route("/big-chunked", testing::unsized_reply(std::string(100, 'b')));
    for (std::string target : {"/big", "/big-chunked"}) {
        auto got = download(target, dir_ / "big");
        ASSERT_FALSE(got) << target;
        EXPECT_EQ(got.error().kind, InstallErrorKind::http);
        EXPECT_TRUE(got.error().text().ends_with("the answer is larger than 10 bytes")) << got.error().text();
        // A failed transfer returns before the rename, so the destination isn't created.
        EXPECT_FALSE(fs::exists(dir_ / "big"));
    }

    auto refused = wyvel::testing::run(
        download_verified(client_, "http://127.0.0.1:1/x", dir_ / "x", std::nullopt, DownloadProgress()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallErrorKind::http);
    EXPECT_TRUE(refused.error().text().starts_with("download failed: http://127.0.0.1:1/x: "));
}

TEST_F(VerifiedDownloadTest, UnusableParentFolderIsAnIoFailure) {
    std::ofstream(dir_ / "file") << "x";
    // "file" is a regular file, so creating the folder "below" inside it fails before any request
    // is sent. The target therefore needs no route.
    auto got = download("/anything", dir_ / "file" / "below" / "a.zip");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, InstallErrorKind::io);
    EXPECT_EQ(got.error().path, dir_ / "file" / "below");
}

// HTTPS against a server whose certificate a local authority issued for "localhost".
class HttpsDownloadTest : public VerifiedDownloadTest {
protected:
    void SetUp() override {
        // The base set-up comes first because `dir_` is used for the authority's files and the
        // bundle.
        VerifiedDownloadTest::SetUp();
        auto ca = ca::create_ca(dir_ / "ca", dir_ / "certs", "localhost");
        ASSERT_TRUE(ca);
        auto issued = ca::issue_site_certificate(**ca, "localhost");
        ASSERT_TRUE(issued);
        tls_server_ = std::make_unique<Publisher>(testing::FakeTlsIdentity{issued->chain_pem, issued->key_pem});
        // The client gets the authority's certificate as its trust bundle, not the server's own
        // certificate.
        std::ofstream(dir_ / "bundle.pem") << (*ca)->ca_pem;
        client_.ca_bundle = dir_ / "bundle.pem";
    }

    // Takes a whole URL, unlike `download`, which puts the plain server's origin in front.
    InstallResult<std::string> fetch(const std::string& url) {
        return wyvel::testing::run(download_verified(client_, url, dir_ / "file", std::nullopt, DownloadProgress()));
    }

    std::string named_origin() const { return tls_server_->origin(); }

    // A pointer, because the server can't be built until the set-up has issued its certificate.
    std::unique_ptr<Publisher> tls_server_;
};

TEST_F(HttpsDownloadTest, ServerIsCheckedAgainstTheTrustBundleAndItsName) {
    tls_server_->route("/file", testing::ok_reply("secret bytes"));
    auto got = fetch(named_origin() + "/file");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(read_file(dir_ / "file"), "secret bytes");

    // The certificate names localhost, not the address.
    auto by_address = fetch(fmt::format("https://127.0.0.1:{}/file", tls_server_->port()));
    ASSERT_FALSE(by_address);
    EXPECT_EQ(by_address.error().kind, InstallErrorKind::http);

    // The system's trust store doesn't know the local authority.
    client_.ca_bundle.clear();
    auto untrusted = fetch(named_origin() + "/file");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, InstallErrorKind::http);

    // A bundle that can't be read must be reported as such and not replaced by the system's trust
    // store without notice.
    client_.ca_bundle = dir_ / "no-such-bundle.pem";
    auto no_bundle = fetch(named_origin() + "/file");
    ASSERT_FALSE(no_bundle);
    EXPECT_TRUE(no_bundle.error().text().find("trust bundle") != std::string::npos) << no_bundle.error().text();
}

TEST_F(HttpsDownloadTest, RedirectToPlainHttpIsRefused) {
    server_.route("/plain", testing::ok_reply("downgraded"));
    // The TLS server itself is trusted here, so the change to plain HTTP is the one reason left to
    // refuse.
    tls_server_->redirect("/file", server_.origin() + "/plain");
    auto got = fetch(named_origin() + "/file");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().ends_with("refused a redirect: too many, or from HTTPS to plain HTTP")) << got.error().text();
    // The plain server saw no request, so the redirect was refused before it was followed.
    EXPECT_TRUE(server_.requests().empty());
}

} // namespace
} // namespace wyvel::downloads
