#pragma once
// The meetings tables as they are used on the database thread: meetings, their transcript
// segments and their summary jobs. Times are unsigned ms, written clamped to the signed range.

#include "core/api/records/meeting_records.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::meetings {

using store::StoreResult;
using store::StoreStatus;
using store::sqlite::Connection;
using api::meetings::ActionItem;
using api::meetings::Meeting;
using api::meetings::MeetingSummary;
using api::meetings::Segment;
using api::meetings::SummaryJob;

StoreStatus insert_meeting(Connection& conn, const std::string& id, const std::string& title,
                           const std::optional<std::string>& app, std::uint64_t started_ms);
StoreStatus delete_meeting(Connection& conn, const std::string& id);
// A meeting that has ended already keeps its first end.
StoreStatus end_meeting(Connection& conn, const std::string& id, std::uint64_t ended_ms, const std::string& reason);
// Ends it "failed", then removes it when nothing of it was transcribed.
StoreStatus end_failed_meeting(Connection& conn, const std::string& id, std::uint64_t ended_ms);
StoreStatus set_meeting_far_side(Connection& conn, const std::string& id, bool far_side);
// Every meeting but `keep`.
StoreStatus delete_all_meetings(Connection& conn, const std::optional<std::string>& keep);

struct Pruned {
    std::int64_t transcripts = 0;
    std::int64_t meetings = 0;
};
// Clears ended transcripts started before `transcript_cutoff` (unless kept) and deletes ended
// meetings started before `meeting_cutoff`, in one transaction.
StoreResult<Pruned> prune_meetings(Connection& conn, std::uint64_t transcript_cutoff, std::uint64_t meeting_cutoff,
                                   std::uint64_t now);
StoreResult<std::int64_t> reset_running_summaries(Connection& conn);

StoreResult<std::int64_t> append_meeting_segment(Connection& conn, const std::string& id, const Segment& segment);
// The meeting, its whole transcript (by start, then arrival) and its summary job; none when unknown.
StoreResult<std::optional<Meeting>> read_meeting(Connection& conn, const std::string& id);
// Newest first; with a non-blank `q`, those whose title, summary or transcript holds it.
StoreResult<std::vector<MeetingSummary>> list_meeting_rows(Connection& conn, const std::optional<std::string>& q);
// The ids it ended; `keep` (the meeting being recorded) stays open.
StoreResult<std::vector<std::string>> end_open_meetings(Connection& conn, const std::string& reason,
                                                        std::uint64_t ended_ms,
                                                        const std::optional<std::string>& keep = std::nullopt);
StoreResult<bool> rename_meeting(Connection& conn, const std::string& id, const std::string& title);
StoreResult<bool> set_keep_transcript(Connection& conn, const std::string& id, bool keep);
StoreResult<bool> any_meetings(Connection& conn);

// Summarize (again): false when there is no such meeting. A done or failed job starts over, a
// pending or cancelled one keeps its parts, a running one is left alone.
StoreResult<bool> queue_meeting_summary(Connection& conn, const std::string& id, std::uint64_t now);
// Marks the job pending (a new row when there is none), unless it runs; keeps attempts and parts.
StoreStatus mark_summary_pending(Connection& conn, const std::string& id, std::uint64_t now);
// The earliest started ended meeting whose job waits.
StoreResult<std::optional<std::string>> next_pending_summary(Connection& conn);
// Marks the job running and answers its attempt count; fails without a job row.
StoreResult<std::uint32_t> start_summary_attempt(Connection& conn, const std::string& id, std::uint64_t now);
StoreResult<std::optional<SummaryJob>> read_summary_job(Connection& conn, const std::string& id);
StoreStatus save_summary_parts(Connection& conn, const std::string& id, const std::vector<std::string>& parts,
                               std::uint64_t now);

struct MeetingNotes {
    std::string summary;
    std::vector<ActionItem> actions;
    std::optional<std::string> title;
    bool operator==(const MeetingNotes&) const = default;
};
// Done, with the notes; the title too when `retitle` and the notes have one.
StoreStatus finish_meeting_summary(Connection& conn, const std::string& id, const std::string& model,
                                   const MeetingNotes& notes, bool retitle, std::uint64_t now);
StoreStatus set_summary_state(Connection& conn, const std::string& id, const std::string& state,
                              const std::optional<std::string>& error, std::uint64_t now);

} // namespace wyvel::meetings
