/*
 * Runs whole downloads against a local publisher and checks three things: the files left on disk,
 * the requests the server saw and the progress reported. Each test sets a route, may plant part
 * and tag files as an earlier run would have left them, and then calls pull(). The fixture keeps
 * the expected file, the reply and the last progress figure, so a second pull() in the same test
 * behaves like a retry by the same caller.
 */
#include "core/downloads/resumable_download.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/publisher.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fmt/format.h>

namespace wyvel::downloads {
namespace {

using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using wyvel::testing::Publisher;

// Hashes in one call, apart from the running hash of the code under test.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    for (auto b : digest) out += fmt::format("{:02x}", b);
    return out;
}

class ResumableTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        // Past the client's 1 MiB cap on listings, as every real model is.
        model_.resize(3'000'000);
        // The bytes repeat every 251 positions, a prime, so a piece joined at a wrong offset
        // changes the content unless it is off by a multiple of 251.
        for (std::size_t i = 0; i < model_.size(); ++i) model_[i] = static_cast<char>(i * 7 % 251);
        file_ = {server_.origin() + "/model.bin", dir / "models" / "model.bin", sha256_hex(model_), model_.size()};
        reply_ = wyvel::testing::ok_reply(model_);
        reply_.etag = "\"v1\"";
        // A cut is seen at the end of the bytes, never by a timer: a loaded machine gets a generous limit.
        client_.read_timeout = std::chrono::seconds(60);
    }

    // Passes the same last_ each time, so the progress figure carries over from a cut download to
    // its resume.
    InstallResult<void> pull(FreeSpace space = statvfs_free_space) {
        PullProgress progress;
        progress.last_reported = last_;
        progress.report = [this](float fraction) { reports_.push_back(fraction); };
        return wyvel::testing::run(download_resumable(progress, client_, file_, std::move(space)));
    }

    Publisher server_;
    std::string model_;
    ResumableFile file_;
    wyvel::testing::FakeReply reply_;
    HttpClient client_;
    std::shared_ptr<float> last_ = std::make_shared<float>(0.0f);
    std::vector<float> reports_;
};

TEST_F(ResumableTest, CutDownloadResumesWithRangeAndIfRange) {
    auto cut = reply_;
    // 3,000,000 * 4 / 10 cuts the body after 1,200,000 bytes.
    cut.cut_at = model_.size() * 4 / 10;
    server_.route("/model.bin", cut);
    auto first = pull();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, InstallErrorKind::http) << first.error().text();
    // Every byte that arrived before the cut must be in the part file, or the next range would
    // start too early.
    EXPECT_EQ(fs::file_size(part_path_of(file_.dest)), *cut.cut_at);
    EXPECT_EQ(read_file(tag_path_of(file_.dest)), "\"v1\"");
    EXPECT_FALSE(fs::exists(file_.dest));

    server_.route("/model.bin", reply_);
    // Clears the record so that the count of two below covers the resume alone.
    server_.forget_requests();
    reports_.clear();
    auto second = pull();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(read_file(file_.dest), model_);
    EXPECT_FALSE(fs::exists(part_path_of(file_.dest)));
    EXPECT_FALSE(fs::exists(tag_path_of(file_.dest)));

    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].range, fmt::format("bytes={}-", *cut.cut_at));
    EXPECT_EQ(seen[1].if_range, "\"v1\"");
    // The first report after a resume starts at the resumed fraction, and the last one is whole.
    ASSERT_FALSE(reports_.empty());
    EXPECT_GE(reports_.front(), 0.4f);
    EXPECT_EQ(reports_.back(), 1.0f);
    // From 0.4 to 1.0 in steps of at least 0.01 makes about 60 reports; a report for each chunk
    // could go far past the limit.
    EXPECT_LT(reports_.size(), 80u);
}

TEST_F(ResumableTest, ChangedOrWeakTagStartsAgainFromTheFirstByte) {
    struct Case {
        const char* name;
        std::optional<std::string> tag_now;
    };
    for (const Case& c : {Case{"another tag", "\"v2\""}, Case{"no tag", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file_.dest.parent_path());
        write_file(part_path_of(file_.dest), "stale bytes of an older entity");
        // The line break checks that the saved tag is trimmed. The part file above isn't empty, so
        // the HEAD is sent and its answer decides.
        write_file(tag_path_of(file_.dest), "\"v1\"\n");
        auto now = reply_;
        now.etag = c.tag_now;
        server_.route("/model.bin", now);
        server_.forget_requests();
        auto got = pull();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(read_file(file_.dest), model_);
        auto seen = server_.requests();
        ASSERT_EQ(seen.size(), 2u);
        // An empty range shows that the old bytes were given up before the GET, not after a
        // refused range.
        EXPECT_EQ(seen[1].range, "");
        EXPECT_EQ(seen[1].if_range, "");
    }
}

TEST_F(ResumableTest, FreeSpaceIsCheckedToTheByte) {
    server_.route("/model.bin", reply_);
    // Room equal to the need is enough, since only a need greater than the free space is refused.
    auto exactly = [this](const fs::path&) -> InstallResult<std::uint64_t> { return file_.size; };
    auto short_by_one = [this](const fs::path&) -> InstallResult<std::uint64_t> { return file_.size - 1; };
    file_.size = 4'200'000'000; // the sentence rounds to one decimal
    auto refused = pull(short_by_one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "There isn't room for it: it needs 4.2 GB more and 4.2 GB is free. Free up some space, then try again.");
    // The refusal comes before the HEAD and the GET, so the server sees nothing.
    EXPECT_TRUE(server_.requests().empty());

    file_.size = model_.size();
    auto passes = pull(exactly);
    EXPECT_TRUE(passes) << passes.error().text();
}

TEST_F(ResumableTest, WrongDigestOrSizeRemovesBothFiles) {
    server_.route("/model.bin", reply_);
    // A well-formed digest that doesn't match; the error must give it back in the letter case it
    // came in.
    file_.sha256 = std::string(64, 'A');
    auto wrong = pull();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, InstallErrorKind::checksum);
    EXPECT_EQ(wrong.error().expected, std::string(64, 'A'));
    EXPECT_FALSE(fs::exists(part_path_of(file_.dest)));
    EXPECT_FALSE(fs::exists(tag_path_of(file_.dest)));

    // Bytes past the expected size are never written.
    file_.sha256 = sha256_hex(std::string_view(model_).substr(0, 1000));
    file_.size = 1000;
    // The chunk that would cross byte 1000 stops the transfer, and the caller must see a checksum
    // failure and not an HTTP one.
    auto longer = pull();
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().kind, InstallErrorKind::checksum);
    EXPECT_FALSE(fs::exists(file_.dest));
}

TEST_F(ResumableTest, WholePartFileAnsweredWith416IsPlacedWithoutABody) {
    fs::create_directories(file_.dest.parent_path());
    write_file(part_path_of(file_.dest), model_);
    write_file(tag_path_of(file_.dest), "\"v1\"");
    server_.route("/model.bin", reply_);
    auto got = pull();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(read_file(file_.dest), model_);
    // The range starts at 3000000, one past the last byte, which no server can satisfy. As this is
    // the last request, no plain GET followed it.
    EXPECT_EQ(server_.requests().back().range, fmt::format("bytes={}-", model_.size()));
}

TEST_F(ResumableTest, DestinationWithoutFolderFails) {
    // A bare file name has no parent path, so the download ends before it creates a folder or
    // sends a request.
    file_.dest = "model.bin";
    auto got = pull();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "model.bin has no folder");
}

} // namespace
} // namespace wyvel::downloads
