#include "core/runtimes/builds_manifest.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace wyvel::runtimes {
namespace {

using wyvel::testing::read_file;
using wyvel::testing::write_file;

using wyvel::testing::minisign_signature;
using wyvel::testing::MinisignKey;

constexpr std::string_view good_list =
    R"({"version":1,"builds":[{"name":"ruby","version":"3.4.1","os":"linux","arch":"x86_64",)"
    R"("files":[{"url":"https://x/ruby.tar.gz","sha256":"ab","size":18446744073709551615}],"later":[1]}]})";

class BuildsManifestTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        key_ = wyvel::testing::make_minisign_key(dir / "keys");
    }

    std::string sign(const std::string& data, bool legacy = false) {
        return minisign_signature(dir, key_, data, legacy);
    }

    InstallResult<Manifest> verify(const std::string& data) { return verify_builds_manifest(data, sign(data), key_.public_b64); }

    MinisignKey key_;
};

TEST_F(BuildsManifestTest, GoodSignatureReadsTheList) {
    auto signature = sign(std::string(good_list));
    // White space around the base64 text is no fault.
    auto got = verify_builds_manifest(good_list, "  " + signature + "\n", key_.public_b64);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->builds.size(), 1u);
    EXPECT_EQ(got->builds[0].name, "ruby");
    EXPECT_EQ(got->builds[0].files[0].size, 18446744073709551615ull);
    EXPECT_TRUE(got->models.empty());

    auto array_form = verify(R"([1, [["php", "8.4.1", "linux", "x86_64", []]]])");
    ASSERT_TRUE(array_form) << array_form.error().text();
    EXPECT_EQ(array_form->builds[0].version, "8.4.1");
}

TEST_F(BuildsManifestTest, EveryFaultHasItsSentence) {
    const std::string list(good_list);
    const std::string good_signature = sign(list);
    auto changed = list;
    changed[10] = changed[10] == '1' ? '2' : '1';
    const auto other = wyvel::testing::make_minisign_key(dir / "other", "other");
    const std::string v2 = R"({"version":2,"builds":[]})";

    struct Case {
        const char* name;
        std::string data, signature, key, text;
    };
    const std::vector<Case> cases = {
        {"one changed byte", changed, good_signature, key_.public_b64, "Quenlo's builds list isn't signed by Quenlo"},
        {"a line feed added", list + "\n", good_signature, key_.public_b64, "Quenlo's builds list isn't signed by Quenlo"},
        {"a legacy signature", list, sign(list, true), key_.public_b64, "Quenlo's builds list isn't signed by Quenlo"},
        {"another key", list, minisign_signature(dir, other, list), key_.public_b64,
         "Quenlo's builds list isn't signed by Quenlo"},
        {"format 2", v2, sign(v2), key_.public_b64, "Quenlo's builds list has format 2, which this Quenlo can't read"},
        {"signature not base64", list, "not base64!", key_.public_b64, "Quenlo's builds list has an unreadable signature"},
        {"signature with stray bits", list, good_signature.substr(0, good_signature.size() - 2) + "x=",
         key_.public_b64, "Quenlo's builds list has an unreadable signature"},
        {"signature of another format", list, "aGVsbG8K", key_.public_b64, "Quenlo's builds list has an unreadable signature"},
        {"bad key", list, good_signature, "aGVsbG8K", "Quenlo's builds list can't be checked: the public key is invalid"},
    };
    for (const auto& c : cases) {
        auto got = verify_builds_manifest(c.data, c.signature, c.key);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, downloads::InstallErrorKind::unavailable) << c.name;
        EXPECT_EQ(got.error().text(), c.text) << c.name;
    }
}

TEST_F(BuildsManifestTest, MalformedListsNameTheFault) {
    struct Case {
        const char* data;
        const char* needle;
    };
    const Case cases[] = {
        {R"({"version":1})", "builds"},
        {R"({"version":2})", "builds"}, // another format that doesn't fit is malformed
        {R"({"version":1,"builds":[{"name":"a","version":"1","os":"linux","files":[]}]})", "arch"},
        {R"({"version":1,"builds":[{"name":"a","version":"1","os":"l","arch":"x","files":[{"url":"u","sha256":"s","size":-1}]}]})", "size"},
        {R"({"version":1,"builds":[{"name":"a","version":"1","os":"l","arch":"x","files":[{"url":"u","sha256":"s","size":1.5}]}]})", "size"},
        {R"({"version":1,"version":1,"builds":[]})", "version"},
        {R"({"version":1,"builds":[]} x)", "line"},
    };
    for (const auto& c : cases) {
        auto got = verify(c.data);
        ASSERT_FALSE(got) << c.data;
        EXPECT_TRUE(got.error().text().starts_with("Quenlo's builds list is malformed: ")) << got.error().text();
        EXPECT_NE(got.error().text().find(c.needle), std::string::npos) << got.error().text();
    }
}

TEST_F(BuildsManifestTest, ModelEntriesAreReadOneByOne) {
    const std::string model_a =
        R"({"id":"a","kind":"speech","name":"A","license":"MIT","notice":"","version":"1","files":[],"tested":"full","quants":[]})";
    const std::string model_b_no_tested =
        R"({"id":"b","kind":"vad","name":"B","license":"MIT","notice":"","version":"1","files":[]})";
    const std::string model_c =
        R"({"id":"c","kind":{"llm":null},"name":"C","license":"MIT","notice":"","version":"1",)"
        R"("files":[{"quant":"q4","url":"u","sha256":"s","size":0}],"llm":{"template":"t","context":4096},"tested":"load"})";
    const std::string bad_kind =
        R"({"id":"d","kind":"tts","name":"D","license":"MIT","notice":"","version":"1","files":[],"tested":"full"})";
    auto got = verify(R"({"version":1,"builds":[],"models":[)" + model_a + "," + model_b_no_tested + "," + model_c + "," +
                      bad_kind + ",7]}");
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->models.size(), 2u);
    EXPECT_EQ(got->models[0].id, "a");
    EXPECT_EQ(got->models[1].id, "c");
    EXPECT_EQ(got->models[1].kind, ModelKind::llm);
    ASSERT_TRUE(got->models[1].llm);
    EXPECT_FALSE(got->models[1].llm->thinking);

    for (const char* not_a_list : {"{}", "null", "\"none\""}) {
        auto none = verify(std::string(R"({"version":1,"builds":[],"models":)") + not_a_list + "}");
        ASSERT_TRUE(none) << not_a_list;
        EXPECT_TRUE(none->models.empty());
    }
}

// The list served by a stand-in download host.
class BuildsFetchTest : public BuildsManifestTest {
protected:
    InstallResult<Manifest> fetch() {
        downloads::HttpClient client;
        client.read_timeout = std::chrono::seconds(5);
        return wyvel::testing::run(parse_builds_manifest(client, server_.origin() + "/builds/manifest.json", key_.public_b64));
    }
    wyvel::testing::Publisher server_;
};

TEST_F(BuildsFetchTest, DownloadFailuresReadAsSentences) {
    auto missing = fetch();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Quenlo's builds aren't published yet. Try again later.");
    EXPECT_EQ(server_.requests().size(), 1u); // the signature isn't asked for

    server_.route("/builds/manifest.json", wyvel::testing::ok_reply(std::string(good_list)));
    auto no_signature = fetch();
    ASSERT_FALSE(no_signature);
    EXPECT_EQ(no_signature.error().text(), "Quenlo's builds aren't published yet. Try again later.");

    server_.route("/builds/manifest.json", wyvel::testing::status_reply(500));
    auto broken = fetch();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(),
              "Quenlo's builds list couldn't be downloaded (the server answered 500 Internal Server Error). Check your "
              "internet connection and try again.");

    server_.route("/builds/manifest.json", wyvel::testing::ok_reply(std::string(good_list)));
    server_.route("/builds/manifest.json.sig", wyvel::testing::ok_reply(sign(std::string(good_list)) + "\n"));
    auto good = fetch();
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->builds.size(), 1u);

    auto unreachable = wyvel::testing::run(
        parse_builds_manifest(downloads::HttpClient{}, "http://127.0.0.1:1/builds/manifest.json", key_.public_b64));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().text(),
              "Quenlo's builds list couldn't be downloaded (no connection). Check your internet connection and try "
              "again.");
}

TEST(BuildsManifestCache, OutcomesAreSharedForHalfAnHour) {
    using Clock = BuildsManifestCache::Clock;
    auto now = std::make_shared<Clock::time_point>(Clock::now());
    auto fetches = std::make_shared<int>(0);
    auto fail_next = std::make_shared<bool>(false);
    BuildsManifestCache cache(
        [fetches, fail_next]() -> asio::awaitable<InstallResult<Manifest>> {
            ++*fetches;
            if (*fail_next) co_return downloads::unavailable("Try again later.");
            co_return Manifest{1, {}, {}};
        },
        [now] { return *now; });

    // Ten callers at once share one download.
    asio::io_context io;
    std::vector<std::shared_ptr<const Manifest>> got;
    for (int i = 0; i < 10; ++i)
        asio::co_spawn(io, cache.get(i % 2 == 0), [&](std::exception_ptr, InstallResult<std::shared_ptr<const Manifest>> r) {
            if (r) got.push_back(*r);
        });
    io.run();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(*fetches, 1);
    for (const auto& list : got) EXPECT_EQ(list, got[0]);

    *now += std::chrono::seconds(1800);
    *fail_next = true;
    auto failed = wyvel::testing::run(cache.get(false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(*fetches, 2);
    auto remembered = wyvel::testing::run(cache.get(false));
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error().text(), "Try again later.");
    EXPECT_EQ(*fetches, 2);

    *fail_next = false;
    auto retried = wyvel::testing::run(cache.get(true));
    ASSERT_TRUE(retried);
    EXPECT_EQ(*fetches, 3);
}

} // namespace
} // namespace wyvel::runtimes
