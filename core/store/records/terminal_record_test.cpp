#include "core/store/records/terminal_record.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using namespace store::testing;

constexpr std::string_view required_keys =
    R"("id": "t-1", "site": "shop", "title": "sh", "cwd": "/srv", "running": true, "attention": false, "startedMs": 5, "cols": 80, "rows": 24)";

Result<std::vector<TerminalInfo>> with(std::string_view extra) {
    std::string record = "{" + std::string(required_keys) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
    return parse_terminals("[" + record + "]");
}

TEST(TerminalRecord, ReadsTheRequiredKeysAndDefaultsTheRest) {
    auto read = with("");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 1u);
    const TerminalInfo& t = read->at(0);
    EXPECT_EQ(t.exit_code, std::nullopt);
    EXPECT_FALSE(t.stopped_by_restart);
    EXPECT_EQ(t.activity, std::nullopt);
    EXPECT_EQ(t.cols, 80);

    auto array_form = parse_terminals(R"([["t-1", "shop", "sh", "/srv", true, null, false, false, null, 5, 80, 24]])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->at(0), t);
}

TEST(TerminalRecord, ChecksEachValue) {
    struct Case {
        std::string_view extra;
        bool ok;
    };
    const Case cases[] = {
        {R"("exitCode": 4294967295)", true},   {R"("exitCode": 4294967296)", false}, {R"("exitCode": -1)", false},
        {R"("activity": null)", true},         {R"("unknown": {"a": [1]})", true},   {R"("id": "again")", false},
        {R"("stoppedByRestart": null)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(with(c.extra)), c.ok) << c.extra;

    const std::string_view refused[] = {
        R"([{"id": "t", "site": "s", "title": "t", "cwd": "/", "running": true, "startedMs": 5, "cols": 1, "rows": 1}])",
        R"([{"id": "t", "site": "s", "title": "t", "cwd": "/", "running": true, "attention": false, "startedMs": 5, "cols": 65536, "rows": 1}])",
        R"([{"id": "t", "site": "s", "title": "t", "cwd": "/", "running": true, "attention": false, "startedMs": -5, "cols": 1, "rows": 1}])",
        R"([{"id": "t", "site": "s", "title": "t", "cwd": "/", "running": true, "attention": false, "startedMs": 1.5, "cols": 1, "rows": 1}])",
        R"([["t-1", "shop", "sh", "/srv", true, null, false, false, null, 5, 80]])",
        R"([["t-1", "shop", "sh", "/srv", true, null, false, false, null, 5, 80, 24, 1]])",
        R"({"id": "t-1"})",
        R"([] [])",
    };
    for (auto text : refused) EXPECT_FALSE(parse_terminals(text)) << text;
    auto missing_attention = parse_terminals(refused[0]);
    EXPECT_TRUE(missing_attention.error().message().starts_with("[0]: missing field `attention`"))
        << missing_attention.error().message();

    auto third_bad = parse_terminals("[{" + std::string(required_keys) + "}, {" + std::string(required_keys) +
                                     R"(}, {"id": "t-3", "site": "s", "title": "t", "running": true, "attention": false,
                                     "startedMs": 5, "cols": 1, "rows": 1}])");
    ASSERT_FALSE(third_bad);
    EXPECT_TRUE(third_bad.error().message().starts_with("[2]: missing field `cwd`")) << third_bad.error().message();
    EXPECT_EQ(parse_terminals(" [] ").value_or(std::vector<TerminalInfo>{{}}).size(), 0u);
}

TEST(TerminalRecord, WritesNineKeysAlwaysAndTheRestWhenSet) {
    TerminalInfo t{"t-1", "shop", "sh", "/srv", true, std::nullopt, false, false, std::nullopt, 5, 80, 24};
    EXPECT_EQ(encode_terminal(t).dump(),
              R"({"id":"t-1","site":"shop","title":"sh","cwd":"/srv","running":true,"attention":false,)"
              R"("startedMs":5,"cols":80,"rows":24})");
    t.exit_code = 0;
    t.stopped_by_restart = true;
    t.activity = "npm test";
    EXPECT_EQ(encode_terminal(t).dump(),
              R"({"id":"t-1","site":"shop","title":"sh","cwd":"/srv","running":true,"exitCode":0,)"
              R"("stoppedByRestart":true,"attention":false,"activity":"npm test","startedMs":5,"cols":80,"rows":24})");
}

class TerminalsFile : public TempFolderTest {};

TEST_F(TerminalsFile, AnUnreadableIndexIsMovedAsideBeforeAnySaveCanReplaceIt) {
    EXPECT_EQ(read_terminals_file(dir / "terminals.json").value_or(std::vector<TerminalInfo>{{}}).size(), 0u);
    write_file(dir / "terminals.json", "[{\"id\": \"t-1\"}");
    ::testing::internal::CaptureStdout();
    auto read = read_terminals_file(dir / "terminals.json");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    EXPECT_FALSE(fs::exists(dir / "terminals.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
} // namespace wyvel::store
