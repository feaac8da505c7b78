#pragma once
// Meeting notes: the state the state record carries (a call noticed, notes being taken or just
// ready, a summary being written), and the meetings, summaries and transcripts the meeting routes
// answer with.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api::meetings {

// A call in a call app, with the take-notes question asked about it.
struct CallView {
    std::string app;
    std::string name;
    std::string question;
    std::uint64_t since_ms = 0;
    bool asking = false;
    bool ignored = false;  // the question went unanswered
    bool declined = false;
    std::string process;  // the call app's process name
    bool operator==(const CallView&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallView, (), (app, name, question, since_ms, asking, ignored, declined, process))

struct RecordingView {
    std::string id;
    std::string title;
    std::uint64_t since_ms = 0;
    std::optional<bool> far_side;  // not known yet
    bool finishing = false;
    bool operator==(const RecordingView&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecordingView, (), (id, title, since_ms, far_side, finishing))

struct ReadyView {
    std::string id;
    std::string title;
    std::uint64_t minutes = 0;
    bool operator==(const ReadyView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReadyView, (), (id, title, minutes))

// Which part of the transcript is being summarized, counted from 1.
struct Summarizing {
    std::string id;
    codec::Usize part = 0;
    codec::Usize parts = 0;
    bool operator==(const Summarizing&) const = default;
};
BOOST_DESCRIBE_STRUCT(Summarizing, (), (id, part, parts))

struct MeetingsView {
    bool on = false;
    std::optional<CallView> call;
    std::optional<RecordingView> recording;
    std::optional<ReadyView> ready;
    std::optional<std::string> error;
    std::optional<Summarizing> summarizing;
    bool kept = false;  // earlier meetings stay listed even with notes off
    bool operator==(const MeetingsView&) const = default;
};
BOOST_DESCRIBE_STRUCT(MeetingsView, (), (on, call, recording, ready, error, summarizing, kept))

struct MeetingSummary {
    std::string id;
    std::string title;
    std::optional<std::string> app;
    std::uint64_t started_ms = 0;
    std::optional<std::uint64_t> ended_ms;  // none while notes are taken
    std::optional<std::string> ended_reason;
    bool far_side = false;
    bool keep_transcript = false;
    std::optional<std::uint64_t> transcript_deleted_ms;
    std::optional<std::string> summary_state;
    bool operator==(const MeetingSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(MeetingSummary, (),
                      (id, title, app, started_ms, ended_ms, ended_reason, far_side, keep_transcript,
                       transcript_deleted_ms, summary_state))

struct ActionItem {
    std::string text;
    std::optional<std::string> owner;
    std::optional<std::uint64_t> at_ms;  // from the meeting's start
    bool operator==(const ActionItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionItem, (), (text, owner, at_ms))

struct SummaryJob {
    std::string state;
    std::uint32_t attempts = 0;
    std::optional<std::string> model;
    std::vector<std::string> parts;  // the summaries of the parts done so far
    std::optional<std::string> summary;
    std::vector<ActionItem> actions;
    std::optional<std::string> error;
    bool operator==(const SummaryJob&) const = default;
};
BOOST_DESCRIBE_STRUCT(SummaryJob, (), (state, attempts, model, parts, summary, actions, error))

enum class Speaker { you, them };
BOOST_DESCRIBE_ENUM(Speaker, you, them)

// Times from the meeting's start.
struct Segment {
    Speaker speaker = Speaker::you;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool operator==(const Segment&) const = default;
};
BOOST_DESCRIBE_STRUCT(Segment, (), (speaker, start_ms, end_ms, text))

// One meeting with its transcript and its summary job.
struct Meeting {
    MeetingSummary summary;
    std::vector<Segment> segments;
    std::optional<SummaryJob> notes;
    bool operator==(const Meeting&) const = default;
};
BOOST_DESCRIBE_STRUCT(Meeting, (), (summary, segments, notes))

} // namespace wyvel::api::meetings

namespace wyvel::codec {

template <>
struct Options<api::meetings::CallView> {
    static constexpr FieldOption fields[] = {
        {.member = "app", .required = true},      {.member = "name", .required = true},
        {.member = "question", .required = true}, {.member = "since_ms", .required = true},
        {.member = "asking", .required = true},   {.member = "ignored", .required = true},
        {.member = "declined", .required = true}, {.member = "process", .omit_default = true},
    };
};
template <>
struct Options<api::meetings::RecordingView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "title", .required = true},
        {.member = "since_ms", .required = true},
        {.member = "far_side", .omit_default = true, .left_off = true},
        {.member = "finishing", .required = true},
    };
};
template <>
struct Options<api::meetings::ReadyView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "title", .required = true},
        {.member = "minutes", .required = true},
    };
};
template <>
struct Options<api::meetings::Summarizing> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "part", .required = true},
        {.member = "parts", .required = true},
    };
};
template <>
struct Options<api::meetings::MeetingsView> {
    static constexpr FieldOption fields[] = {
        {.member = "on", .required = true},
        {.member = "call", .omit_default = true, .left_off = true},
        {.member = "recording", .omit_default = true, .left_off = true},
        {.member = "ready", .omit_default = true, .left_off = true},
        {.member = "error", .omit_default = true, .left_off = true},
        {.member = "summarizing", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::meetings::MeetingSummary> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "title", .required = true},
        {.member = "app", .omit_default = true},
        {.member = "started_ms", .required = true},
        {.member = "ended_ms", .omit_default = true},
        {.member = "ended_reason", .omit_default = true},
        {.member = "far_side", .required = true},
        {.member = "keep_transcript", .required = true},
        {.member = "transcript_deleted_ms", .omit_default = true},
        {.member = "summary_state", .omit_default = true},
    };
};
template <>
struct Options<api::meetings::ActionItem> {
    static constexpr FieldOption fields[] = {
        {.member = "text", .required = true},
        {.member = "owner", .omit_default = true, .left_off = true},
        {.member = "at_ms", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::meetings::SummaryJob> {
    static constexpr FieldOption fields[] = {
        {.member = "state", .required = true},
        {.member = "attempts", .required = true},
        {.member = "model", .omit_default = true},
        {.member = "parts", .required = true},
        {.member = "summary", .omit_default = true},
        {.member = "actions", .required = true},
        {.member = "error", .omit_default = true},
    };
};
template <>
struct Options<api::meetings::Segment> {
    static constexpr FieldOption fields[] = {
        {.member = "speaker", .required = true},
        {.member = "start_ms", .required = true},
        {.member = "end_ms", .required = true},
        {.member = "text", .required = true},
    };
};

template <>
struct Options<api::meetings::Meeting> {
    static constexpr FieldOption fields[] = {
        {.member = "summary", .flatten = true},
        {.member = "segments", .required = true},
        {.member = "notes", .omit_default = true},
    };
};

} // namespace wyvel::codec
