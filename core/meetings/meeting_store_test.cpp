#include "core/meetings/meeting_store.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::meetings {
namespace {

using api::meetings::Speaker;
using store::testing::exec;
using store::testing::value_of;

constexpr std::uint64_t day = 86'400'000;

class MeetingStore : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override { conn = store::testing::migrated_open(dir / "wyvel.db"); }

    void meeting(const std::string& id, std::uint64_t started, std::optional<std::uint64_t> ended = 1) {
        ASSERT_TRUE(insert_meeting(conn, id, "Call", std::nullopt, started));
        if (ended) {
            ASSERT_TRUE(end_meeting(conn, id, *ended, "stopped"));
        }
    }
    void said(const std::string& id, std::uint64_t start, const std::string& text) {
        ASSERT_TRUE(append_meeting_segment(conn, id, {Speaker::them, start, start + 1, text}));
    }
    SummaryJob job(const std::string& id) {
        auto read = read_summary_job(conn, id);
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : SummaryJob{};
    }

    Connection conn;
};

TEST_F(MeetingStore, ATranscriptReadsByStartThenArrival) {
    meeting("m", 0, std::nullopt);
    EXPECT_EQ(*append_meeting_segment(conn, "m", {Speaker::you, 5, 6, "second"}), 1);
    EXPECT_EQ(*append_meeting_segment(conn, "m", {Speaker::them, 1, 2, "first"}), 2);
    EXPECT_EQ(*append_meeting_segment(conn, "m", {Speaker::you, 5, 9, "third"}), 3);
    auto read = read_meeting(conn, "m");
    ASSERT_TRUE(read && *read);
    std::vector<std::string> texts;
    for (const auto& s : (*read)->segments) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE((*read)->summary.ended_ms);
    EXPECT_FALSE((*read)->notes);
    EXPECT_FALSE(*read_meeting(conn, "abc"));

    // A meeting's first end stays; a failed one without a word is gone.
    ASSERT_TRUE(end_meeting(conn, "m", 50, "call_ended"));
    ASSERT_TRUE(end_meeting(conn, "m", 60, "stopped"));
    EXPECT_EQ((*read_meeting(conn, "m"))->summary.ended_reason, "call_ended");
    meeting("silent", 0, std::nullopt);
    ASSERT_TRUE(end_failed_meeting(conn, "silent", 5));
    EXPECT_FALSE(*read_meeting(conn, "silent"));
    ASSERT_TRUE(end_failed_meeting(conn, "m", 70));
    EXPECT_EQ((*read_meeting(conn, "m"))->summary.ended_reason, "call_ended");
}

TEST_F(MeetingStore, TheSummaryQueueKeepsOrRestartsPartsByState) {
    const struct {
        std::string state;
        std::string parts_after;
        std::string state_after;
    } cases[] = {
        {"done", "[]", "pending"},
        {"failed", "[]", "pending"},
        {"cancelled", R"(["p1"])", "pending"},
        {"pending", R"(["p1"])", "pending"},
        {"running", R"(["p1"])", "running"},
    };
    for (const auto& c : cases) {
        const std::string id = "m-" + c.state;
        meeting(id, 0);
        exec(conn, "INSERT INTO meeting_summaries (meeting, state, attempts, parts, error, updated_ms) VALUES ('" + id +
                       "', '" + c.state + "', 2, '[\"p1\"]', 'e', 0)");
        ASSERT_TRUE(*queue_meeting_summary(conn, id, 10));
        auto after = job(id);
        EXPECT_EQ(after.state, c.state_after) << c.state;
        EXPECT_EQ(value_of<std::string>(conn, "SELECT parts FROM meeting_summaries WHERE meeting = '" + id + "'"),
                  c.parts_after) << c.state;
        EXPECT_EQ(after.attempts, c.state == "running" ? 2u : 0u) << c.state;
        EXPECT_EQ(after.error.has_value(), c.state == "running") << c.state;
    }
    EXPECT_FALSE(*queue_meeting_summary(conn, "nope", 10));

    // The plain mark keeps attempts and parts, and leaves a running job alone.
    exec(conn, "UPDATE meeting_summaries SET state = 'failed', attempts = 3, error = 'x' WHERE meeting = 'm-done'");
    ASSERT_TRUE(mark_summary_pending(conn, "m-done", 20));
    EXPECT_EQ(job("m-done").attempts, 3u);
    EXPECT_FALSE(job("m-done").error);
}

TEST_F(MeetingStore, TheNextSummaryIsTheEarliestEndedMeeting) {
    meeting("late", 300);
    meeting("open", 100, std::nullopt);
    meeting("early", 200);
    for (const char* id : {"late", "open", "early"}) ASSERT_TRUE(mark_summary_pending(conn, id, 1));
    EXPECT_EQ(*next_pending_summary(conn), "early");
    EXPECT_EQ(*start_summary_attempt(conn, "early", 2), 1u);
    EXPECT_EQ(*next_pending_summary(conn), "late");
    EXPECT_FALSE(start_summary_attempt(conn, "nope", 2));
    ASSERT_TRUE(save_summary_parts(conn, "early", {"a", "b"}, 3));
    EXPECT_EQ(*reset_running_summaries(conn), 1);
    auto reset = job("early");
    EXPECT_EQ(reset.state, "pending");
    EXPECT_EQ(reset.attempts, 1u);
    EXPECT_EQ(reset.parts, (std::vector<std::string>{"a", "b"}));

    // A finish with a title renames only when asked to.
    ASSERT_TRUE(finish_meeting_summary(conn, "early", "Tiny", {"S", {{"do it", "Ana", 5}}, "Weekly sync"}, false, 4));
    EXPECT_EQ((*read_meeting(conn, "early"))->summary.title, "Call");
    ASSERT_TRUE(finish_meeting_summary(conn, "early", "Tiny", {"S", {{"do it", "Ana", 5}}, "Weekly sync"}, true, 4));
    auto done = *read_meeting(conn, "early");
    EXPECT_EQ(done->summary.title, "Weekly sync");
    EXPECT_EQ(done->summary.summary_state, "done");
    EXPECT_EQ(done->notes->actions, (std::vector<ActionItem>{{"do it", "Ana", 5}}));
}

TEST_F(MeetingStore, UnreadableJobColumnsReadAsNothing) {
    meeting("m", 0);
    exec(conn, "INSERT INTO meeting_summaries (meeting, attempts, parts, actions, updated_ms) VALUES ('m', -1, 'nope', NULL, 0)");
    auto read = job("m");
    EXPECT_EQ(read.attempts, 0u);
    EXPECT_TRUE(read.parts.empty());
    EXPECT_TRUE(read.actions.empty());
    exec(conn, "UPDATE meeting_summaries SET attempts = 4294967296, actions = '[{\"owner\":\"x\"}]' WHERE meeting = 'm'");
    EXPECT_EQ(job("m").attempts, 0u);
    EXPECT_TRUE(job("m").actions.empty());
}

TEST_F(MeetingStore, RetentionSparesRecordingsAndKeptTranscripts) {
    const std::uint64_t now = 400 * day;
    meeting("recording", 0, std::nullopt);
    meeting("kept", now - 40 * day);
    meeting("old", now - 40 * day);
    meeting("ancient", now - 380 * day);
    meeting("fresh", now - day);
    for (const char* id : {"recording", "kept", "old", "ancient", "fresh"}) said(id, 0, "words");
    ASSERT_TRUE(*set_keep_transcript(conn, "kept", true));
    EXPECT_FALSE(*set_keep_transcript(conn, "nope", true));
    auto pruned = prune_meetings(conn, now - 30 * day, now - 365 * day, now);
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->transcripts, 1);
    EXPECT_EQ(pruned->meetings, 1);
    EXPECT_FALSE(*read_meeting(conn, "ancient"));
    EXPECT_EQ((*read_meeting(conn, "recording"))->segments.size(), 1u);
    EXPECT_EQ((*read_meeting(conn, "kept"))->segments.size(), 1u);
    EXPECT_FALSE((*read_meeting(conn, "kept"))->summary.transcript_deleted_ms);
    auto old = *read_meeting(conn, "old");
    EXPECT_TRUE(old->segments.empty());
    EXPECT_EQ(old->summary.transcript_deleted_ms, now);
    auto again = prune_meetings(conn, now - 30 * day, now - 365 * day, now + 1);
    EXPECT_EQ(again->transcripts, 0);
    EXPECT_EQ((*read_meeting(conn, "old"))->summary.transcript_deleted_ms, now);

    // Closing what an earlier run left open, but not the meeting being recorded.
    meeting("left", 5, std::nullopt);
    EXPECT_EQ(*end_open_meetings(conn, "app_quit", 9, std::string("recording")), std::vector<std::string>{"left"});
    EXPECT_EQ((*read_meeting(conn, "left"))->summary.ended_reason, "app_quit");
    EXPECT_FALSE((*read_meeting(conn, "recording"))->summary.ended_ms);
    ASSERT_TRUE(delete_all_meetings(conn, std::string("recording")));
    EXPECT_EQ(list_meeting_rows(conn, std::nullopt)->size(), 1u);
    EXPECT_TRUE(*any_meetings(conn));
}

TEST_F(MeetingStore, SearchMatchesItsTextLiterally) {
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"a", "Budget 50% cut"}, {"b", "Budget 500"}, {"c", "a_b"}, {"d", "axb"}, {"e", "meeting"}}) {
        ASSERT_TRUE(insert_meeting(conn, id, title, std::nullopt, 0));
    }
    said("b", 0, "hello there");
    const std::pair<std::string, std::vector<std::string>> searches[] = {
        {"50%", {"a"}}, {"a_b", {"c"}}, {"MEET", {"e"}}, {"  ", {"a", "b", "c", "d", "e"}}, {"HELLO", {"b"}}};
    for (const auto& [q, want] : searches) {
        auto rows = list_meeting_rows(conn, q);
        ASSERT_TRUE(rows);
        std::vector<std::string> found;
        for (const auto& m : *rows) found.push_back(m.id);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, want) << q;
    }
}

} // namespace
} // namespace wyvel::meetings
