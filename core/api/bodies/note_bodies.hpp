#pragma once
// The request records of meetings and notes, and the one-member site query of the lists of chats,
// note tags, scratchpads and terminals. Each is read by the body or query reader before its
// handler runs. Members not marked required take the initial values below when absent; optional
// members may be left off the end of the array form where marked. The title of a meeting or
// terminal is TitleBody (bodies.hpp).

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

// What to do about notes for a call.
enum class MeetingNotesAction { take_notes, stop_notes, not_this_time, dismiss_ready };
BOOST_DESCRIBE_ENUM(MeetingNotesAction, take_notes, stop_notes, not_this_time, dismiss_ready)

struct NotesBody {
    MeetingNotesAction action = MeetingNotesAction::take_notes;
    std::optional<std::string> title;
    std::optional<std::uint64_t> for_call;
};
BOOST_DESCRIBE_STRUCT(NotesBody, (), (action, title, for_call))

struct MeetingsQuery {
    std::optional<std::string> q;
};
BOOST_DESCRIBE_STRUCT(MeetingsQuery, (), (q))

// Whether a meeting's transcript stays as long as the meeting.
struct KeepTranscriptBody {
    bool keep = false;
};
BOOST_DESCRIBE_STRUCT(KeepTranscriptBody, (), (keep))

// Where a meeting's export is written.
struct ExportToBody {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(ExportToBody, (), (path))

struct NewNote {
    std::string title;
    std::string body;
    std::optional<std::string> site;
    std::optional<std::string> by;
};
BOOST_DESCRIBE_STRUCT(NewNote, (), (title, body, site, by))

// A member not given leaves that part of the note as it is; `append` adds to the end of its text.
struct NotePatch {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> site;
    std::optional<bool> pinned;
    std::optional<std::string> append;
    std::optional<std::string> by;
};
BOOST_DESCRIBE_STRUCT(NotePatch, (), (title, body, site, pinned, append, by))

// `sort` is the list's order as the route names it.
struct NotesQuery {
    std::optional<std::string> q;
    std::optional<std::string> site;
    std::optional<std::string> tag;
    std::optional<std::string> sort;
};
BOOST_DESCRIBE_STRUCT(NotesQuery, (), (q, site, tag, sort))

struct SiteQuery {
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(SiteQuery, (), (site))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::NotesBody> {
    static constexpr FieldOption fields[] = {
        {.member = "action", .required = true},
        {.member = "title", .left_off = true},
        {.member = "for_call", .left_off = true},
    };
};
template <>
struct Options<api::KeepTranscriptBody> {
    static constexpr FieldOption fields[] = {{.member = "keep", .required = true}};
};
template <>
struct Options<api::ExportToBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::NewNote> {
    static constexpr FieldOption fields[] = {
        {.member = "title", .required = true},
        {.member = "site", .left_off = true},
        {.member = "by", .left_off = true},
    };
};
// Only the author may be left off the end of the array form.
template <>
struct Options<api::NotePatch> {
    static constexpr FieldOption fields[] = {{.member = "by", .left_off = true}};
};

} // namespace wyvel::codec
