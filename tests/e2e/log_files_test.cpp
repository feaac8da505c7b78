// A site's own log files through GET /v1/logs/file: the tail, following with the cursor, and the
// answers for paths that aren't the site's log files.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Creates the parent folders first, so a test can name a deep path straight away. The default mode
// replaces the file, and std::ios::app adds to its end. The stream is a temporary that closes at
// the end of the statement, so the whole text is in the file before the daemon is asked for it.
void write(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << text;
}

// Percent-encodes a query value byte by byte: "file:shop" becomes "file%3Ashop" and a slash
// becomes "%2F". The loop variable is an unsigned char because std::isalnum is undefined for
// negative values.
std::string encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

TEST(LogFiles, TheSitesLogIsReadAndFollowedAndNothingElseIs) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    const auto shop = sites / "shop";
    write(shop / "index.html", "shop");
    write(shop / "storage/logs/laravel.log", "[1] started\n[2] boom\n");
    write(work.path() / "x.log", "outside\n");
    fs::create_directories(shop / "logs");
    // The link sits in the site's logs folder but its target lies outside the site, so a check of
    // the path's text alone would let it through.
    fs::create_symlink(work.path() / "x.log", shop / "logs" / "linked.log");

    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);

    // The rest is appended as it stands, so callers pass finished query text. The limit of 200 is
    // far above the few lines written here, so it cuts no page short.
    auto read = [&](const std::string& source, const std::string& rest = "") {
        return daemon.call("GET", "/v1/logs/file?source=" + encoded(source) + "&limit=200" + rest);
    };
    auto tail = read("file:shop:storage/logs/laravel.log");
    ASSERT_EQ(tail.status, 200) << tail.body;
    auto page = json::parse(tail.body);
    ASSERT_EQ(page["lines"].size(), 2u);
    // Members in byte order of their names, as written.
    const auto written = nlohmann::ordered_json::parse(tail.body);
    // Plain json sorts its keys while parsing and would hide a wrong order; ordered_json keeps the
    // order of the body.
    std::vector<std::string> keys, line_keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    for (const auto& [key, value] : written["lines"][0].items()) line_keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cursor", "lines", "more", "reset"}));
    EXPECT_EQ(line_keys, (std::vector<std::string>{"atMs", "seq", "source", "stream", "text"}));
    EXPECT_EQ(page["lines"][1]["text"], "[2] boom");
    // The expected seq is the line's byte offset plus one: "[1] started\n" takes 12 bytes, so the
    // second line begins at offset 12 and has seq 13.
    EXPECT_EQ(page["lines"][1]["seq"], 13);

    write(shop / "storage/logs/laravel.log", "[3] again\n", std::ios::app);
    // The offset goes in as its JSON text. The head is a string, so it is taken with get: dump
    // would put quotes round it in the query.
    auto since = read("file:shop:storage/logs/laravel.log", "&offset=" + page["cursor"]["offset"].dump() +
                                                                 "&head=" + page["cursor"]["head"].get<std::string>());
    ASSERT_EQ(since.status, 200) << since.body;
    auto next = json::parse(since.body);
    ASSERT_EQ(next["lines"].size(), 1u);
    EXPECT_EQ(next["lines"][0]["text"], "[3] again");
    // A file that has only grown continues from the cursor, so reset stays false and the two
    // earlier lines don't come back.
    EXPECT_EQ(next["reset"], false);

    // Half a cursor reads the tail again; the lines route answers the same tail, and their errors
    // alike.
    const auto half = read("file:shop:storage/logs/laravel.log", "&offset=" + page["cursor"]["offset"].dump());
    ASSERT_EQ(half.status, 200) << half.body;
    EXPECT_EQ(json::parse(half.body)["lines"].size(), 3u) << half.body;
    // The limit counts from the end of the file: of three lines the last two come back, oldest
    // first. This route answers a bare array, without the cursor object.
    const auto lines = daemon.call("GET", "/v1/logs?source=" + encoded("file:shop:storage/logs/laravel.log") + "&limit=2");
    ASSERT_EQ(lines.status, 200) << lines.body;
    const auto listed = json::parse(lines.body);
    ASSERT_TRUE(listed.is_array()) << lines.body;
    ASSERT_EQ(listed.size(), 2u) << lines.body;
    EXPECT_EQ(listed[0]["text"], "[2] boom");
    EXPECT_EQ(listed[1]["text"], "[3] again");
    EXPECT_EQ(listed[1]["source"], "file:shop:storage/logs/laravel.log");
    const auto gone = daemon.call("GET", "/v1/logs?source=" + encoded("file:shop:storage/logs/missing.log"));
    EXPECT_EQ(gone.status, 404) << gone.body;
    EXPECT_EQ(daemon.call("GET", "/v1/logs/file?limit=2").body, R"({"error":"source is required"})");

    struct Case {
        std::string source;
        int status;
        std::string error;
    };
    // Paths that leave the site get 400, while a missing file inside a log folder gets 404. A
    // source with no path after the site is refused as malformed and quoted back in the error.
    const Case cases[] = {
        {"file:shop:../x.log", 400, "That isn't one of shop.test's log files."},
        {"file:shop:logs/linked.log", 400, "That isn't one of shop.test's log files."},
        {"file:shop:storage/logs/missing.log", 404,
         "storage/logs/missing.log isn't there. The app creates it when it writes to its log."},
        {"file:shop", 400, "file:shop isn't a log file. File sources look like file:shop:storage/logs/laravel.log."},
        {"file:", 400, "file: isn't a log file. File sources look like file:shop:storage/logs/laravel.log."},
    };
    for (const auto& c : cases) {
        auto answer = read(c.source);
        EXPECT_EQ(answer.status, c.status) << c.source << answer.body;
        // The whole body is compared, so an extra member beside "error" would fail too.
        EXPECT_EQ(answer.body, (json{{"error", c.error}}.dump())) << c.source;
        // The lines route reads the same sources as files.
        auto lines = daemon.call("GET", "/v1/logs?source=" + encoded(c.source));
        EXPECT_EQ(lines.status, c.status) << c.source << lines.body;
    }
    EXPECT_EQ(read("file:nope:logs/a.log").status, 404);

    // The site's files, each listed with its members by name.
    const auto files = daemon.call("GET", "/v1/sites/shop/log-files");
    ASSERT_EQ(files.status, 200) << files.body;
    // The modification time differs on each run, so the body is checked on either side of its
    // value. An rfind from position 0 that returns 0 means "starts with".
    EXPECT_EQ(files.body.rfind(R"([{"modifiedMs":)", 0), 0u) << files.body;
    // The size is the first 21 bytes plus the 10 of "[3] again\n". The closing brace in the text
    // pins source as the last member.
    EXPECT_NE(files.body.find(R"("path":"storage/logs/laravel.log","size":31,"source":"file:shop:storage/logs/laravel.log"})"),
              std::string::npos)
        << files.body;
    EXPECT_EQ(daemon.call("GET", "/v1/sites/nope/log-files").status, 404);
}

} // namespace
} // namespace wyvel::e2e
