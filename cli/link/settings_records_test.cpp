// The settings records the client reads with a record-wide default: every member an answer leaves
// out takes the default record's value, in the object and the array form alike.

#include "core/codec/json_codec.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/php_settings.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

template <class T>
T read(std::string_view text) {
    auto read = codec::decode_json<T>(text);
    EXPECT_TRUE(read) << text << ": " << read.error().detail();
    return read ? *read : T{};
}

TEST(SettingsRecords, EmptyAnswersReadAsTheDefaults) {
    const auto ai = read<config::AiSettings>("{}");
    EXPECT_EQ(ai, config::default_ai_settings());
    EXPECT_FALSE(ai.dictation || ai.meetings || ai.chat || ai.endpoint || ai.sounds || ai.mcp_meetings);
    EXPECT_EQ(ai.meeting_apps, (std::vector<std::string>{"zoom", "meet", "teams", "slack"}));
    EXPECT_EQ(codec::encode_json(ai.shortcut).dump(), R"({"key":"ctrlWin","mode":"doubleTap"})");
    EXPECT_EQ((std::array{ai.transcript_days, ai.summary_days, ai.chat_days, ai.comment_days}),
              (std::array<std::uint32_t, 4>{30, 365, 90, 30}));

    const auto php = read<config::PhpSettings>("{}");
    EXPECT_EQ(php.memory_limit, "512M");
    EXPECT_EQ(php.upload_max, "100M");
    EXPECT_EQ(php.max_execution_time, 120u);

    const auto backups = read<config::BackupSettings>("{}");
    EXPECT_FALSE(backups.enabled);
    EXPECT_EQ(backups.time, "03:00");
    EXPECT_EQ(backups.keep_days, 7u);
    EXPECT_FALSE(backups.folder);
    EXPECT_TRUE(backups.skip.empty());
}

TEST(SettingsRecords, GivenMembersReplaceOnlyThemselves) {
    const auto ai = read<config::AiSettings>(R"({"summaryDays": 10, "futureSetting": [1]})");
    EXPECT_EQ(ai.summary_days, 10u);
    EXPECT_EQ(ai.transcript_days, 30u);
    EXPECT_EQ(ai.chat_days, 90u);
    // A short array keeps the defaults of the members after its end.
    const auto php = read<config::PhpSettings>(R"(["1G"])");
    EXPECT_EQ(php.memory_limit, "1G");
    EXPECT_EQ(php.max_execution_time, 120u);
    const auto backups = read<config::BackupSettings>(R"([true, "04:30"])");
    EXPECT_TRUE(backups.enabled);
    EXPECT_EQ(backups.time, "04:30");
    EXPECT_EQ(backups.keep_days, 7u);
    EXPECT_FALSE(backups.folder);
    // Null is not absence for a member with a default.
    auto null_days = codec::decode_json<config::PhpSettings>(R"({"maxExecutionTime": null})");
    ASSERT_FALSE(null_days);
    EXPECT_EQ(null_days.error().detail(), "maxExecutionTime: invalid type: null, expected u32 at line 1 column 25");
}

} // namespace
} // namespace wyvel::cli
