#pragma once
// The voice helper's protocol, read and written by both ends: what the daemon sends it (`ToVoice`)
// and what it reports (`FromVoice`), one compact JSON text message each, tagged by `type`.

#include "core/api/records/meeting_records.hpp"
#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/ai_settings.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::api::voice {

using meetings::Segment;
using meetings::Speaker;

// ---- to the helper ----

struct SpeechModel {
    std::string id;
    std::string name;
    std::string path;
    bool operator==(const SpeechModel&) const = default;
};
BOOST_DESCRIBE_STRUCT(SpeechModel, (), (id, name, path))

// The `config` message: the voice settings; `meetings` only while meeting notes are on.
struct VoiceConfig {
    bool dictation = true;  // read as on when absent
    std::optional<std::vector<std::string>> meetings;
    config::Shortcut shortcut;
    std::optional<std::string> microphone;
    std::vector<std::string> languages;
    bool sounds = false;
    std::optional<SpeechModel> model;
    bool operator==(const VoiceConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(VoiceConfig, (), (dictation, meetings, shortcut, microphone, languages, sounds, model))

enum class DictateAction { start, stop, cancel };
BOOST_DESCRIBE_ENUM(DictateAction, start, stop, cancel)

struct Dictate {
    DictateAction action = DictateAction::start;
};
BOOST_DESCRIBE_STRUCT(Dictate, (), (action))
struct Paste {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Paste, (), (text))
struct Copy {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Copy, (), (text))
struct TestShortcut {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(TestShortcut, (), (on))

// `only`: the call app's processes whose sound is the far side; empty means every app's.
struct NotesStart {
    std::string meeting;
    std::vector<std::string> only;
};
BOOST_DESCRIBE_STRUCT(NotesStart, (), (meeting, only))
struct NotesStop {};
BOOST_DESCRIBE_STRUCT(NotesStop, (), ())
using NotesAction = std::variant<NotesStart, NotesStop>;

struct Notes {
    NotesAction action;
};
BOOST_DESCRIBE_STRUCT(Notes, (), (action))
struct TestSystemAudio {};
BOOST_DESCRIBE_STRUCT(TestSystemAudio, (), ())
struct End {};
BOOST_DESCRIBE_STRUCT(End, (), ())

using ToVoice = std::variant<VoiceConfig, Dictate, Paste, Copy, TestShortcut, Notes, TestSystemAudio, End>;

// Compact JSON, `type` first.
std::string write_to_voice(const ToVoice& message);
// The helper's reading: nothing for a message it doesn't know.
std::optional<ToVoice> read_to_voice(std::string_view text);

// ---- from the helper ----

struct Ready {
    std::optional<std::string> backend;
    bool listening_for_shortcut = false;
};
BOOST_DESCRIBE_STRUCT(Ready, (), (backend, listening_for_shortcut))
struct Loading {};
BOOST_DESCRIBE_STRUCT(Loading, (), ())
struct Listening {
    std::string microphone;
    std::optional<std::string> instead_of;
};
BOOST_DESCRIBE_STRUCT(Listening, (), (microphone, instead_of))
// Levels and lengths are floats on the helper's side, written as their shortest decimal (json_f32);
// a value that isn't finite is written as null.
struct Level {
    std::optional<double> level;
};
BOOST_DESCRIBE_STRUCT(Level, (), (level))
struct Transcribing {};
BOOST_DESCRIBE_STRUCT(Transcribing, (), ())

struct Pasted {};
BOOST_DESCRIBE_STRUCT(Pasted, (), ())
struct Copied {
    std::string reason;
};
BOOST_DESCRIBE_STRUCT(Copied, (), (reason))
struct FocusMoved {};
BOOST_DESCRIBE_STRUCT(FocusMoved, (), ())
using Outcome = std::variant<Pasted, Copied, FocusMoved>;

// A finished dictation; also the data of the `voice` event of kind "done".
struct Dictated {
    std::string text;
    Outcome outcome;
    std::optional<std::string> app;
    std::optional<double> seconds;
    std::uint32_t ms = 0;
};
BOOST_DESCRIBE_STRUCT(Dictated, (), (text, outcome, app, seconds, ms))

enum class StopReason { cancelled, silence, empty };
BOOST_DESCRIBE_ENUM(StopReason, cancelled, silence, empty)
struct Stopped {
    StopReason reason = StopReason::cancelled;
};
BOOST_DESCRIBE_STRUCT(Stopped, (), (reason))
struct Failed {
    std::string message;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (message))
struct Heard {
    std::string what;
};
BOOST_DESCRIBE_STRUCT(Heard, (), (what))

struct CallSeen {
    std::string app;
    std::string name;
    std::optional<std::string> process;  // none or empty: not known
    bool operator==(const CallSeen&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallSeen, (), (app, name, process))
// A watched call app started (`active`) or stopped using the microphone.
struct Call {
    CallSeen seen;
    bool active = false;
};
BOOST_DESCRIBE_STRUCT(Call, (), (seen, active))
struct NotesStarted {
    std::string meeting;
    bool far_side = false;
    std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(NotesStarted, (), (meeting, far_side, note))
// The segment as the meeting answers carry it, so its members are spelled once.
struct SegmentHeard {
    std::string meeting;
    Segment segment;
};
BOOST_DESCRIBE_STRUCT(SegmentHeard, (), (meeting, segment))
struct NotesDone {
    std::string meeting;
};
BOOST_DESCRIBE_STRUCT(NotesDone, (), (meeting))
struct NotesFailed {
    std::string meeting;
    std::string message;
};
BOOST_DESCRIBE_STRUCT(NotesFailed, (), (meeting, message))
struct SystemAudio {
    bool heard = false;
    std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(SystemAudio, (), (heard, message))

using FromVoice = std::variant<Ready, Loading, Listening, Level, Transcribing, Dictated, Stopped, Failed, Heard,
                               Call, NotesStarted, SegmentHeard, NotesDone, NotesFailed, SystemAudio>;

// One message; only whitespace may follow it.
Result<FromVoice> read_from_voice(std::string_view text);
std::string write_from_voice(const FromVoice& message);
// `value` as the double whose shortest text is the float's shortest text; nothing when not finite.
std::optional<double> json_f32(float value);

} // namespace wyvel::api::voice

namespace wyvel::codec {

template <>
struct Options<api::voice::SpeechModel> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true}, {.member = "name", .required = true}, {.member = "path", .required = true}};
};
template <>
struct Options<api::voice::VoiceConfig> {
    static constexpr FieldOption fields[] = {{.member = "meetings", .omit_default = true, .left_off = true},
                                             {.member = "shortcut", .required = true},
                                             {.member = "sounds", .required = true}};
};
template <>
struct Options<api::voice::Dictate> {
    static constexpr FieldOption fields[] = {{.member = "action", .required = true}};
};
template <>
struct Options<api::voice::Paste> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<api::voice::Copy> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<api::voice::TestShortcut> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::voice::Notes> {
    static constexpr FieldOption fields[] = {{.member = "action", .required = true}};
};
template <>
struct Options<api::voice::NotesStart> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "only", .omit_default = true}};
};
template <>
struct Options<api::voice::NotesAction> {
    static constexpr std::string_view name = "NotesAction";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"start", "stop"};
};
template <>
struct Options<api::voice::ToVoice> {
    static constexpr std::string_view name = "ToVoice";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"config", "dictate", "paste", "copy",
                                                 "testShortcut", "notes", "testSystemAudio", "end"};
};
template <>
struct Options<api::voice::Ready> {
    static constexpr FieldOption fields[] = {{.member = "listening_for_shortcut", .required = true}};
};
template <>
struct Options<api::voice::Listening> {
    static constexpr FieldOption fields[] = {{.member = "microphone", .required = true},
                                             {.member = "instead_of", .left_off = true}};
};
template <>
struct Options<api::voice::Level> {
    static constexpr FieldOption fields[] = {{.member = "level", .required = true}};
};
template <>
struct Options<api::voice::Copied> {
    static constexpr FieldOption fields[] = {{.member = "reason", .required = true}};
};
template <>
struct Options<api::voice::Outcome> {
    static constexpr std::string_view name = "Outcome";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"pasted", "copied", "focusMoved"};
};
template <>
struct Options<api::voice::Dictated> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true},
                                             {.member = "outcome", .required = true},
                                             {.member = "app", .left_off = true},
                                             {.member = "seconds", .required = true},
                                             {.member = "ms", .required = true}};
};
template <>
struct Options<api::voice::Stopped> {
    static constexpr FieldOption fields[] = {{.member = "reason", .required = true}};
};
template <>
struct Options<api::voice::Failed> {
    static constexpr FieldOption fields[] = {{.member = "message", .required = true}};
};
template <>
struct Options<api::voice::Heard> {
    static constexpr FieldOption fields[] = {{.member = "what", .required = true}};
};
template <>
struct Options<api::voice::CallSeen> {
    static constexpr FieldOption fields[] = {{.member = "app", .required = true},
                                             {.member = "name", .required = true},
                                             {.member = "process", .omit_default = true}};
};
template <>
struct Options<api::voice::Call> {
    static constexpr FieldOption fields[] = {{.member = "seen", .flatten = true}, {.member = "active", .required = true}};
};
template <>
struct Options<api::voice::NotesStarted> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "far_side", .required = true},
                                             {.member = "note", .omit_default = true, .left_off = true}};
};
template <>
struct Options<api::voice::SegmentHeard> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "segment", .flatten = true}};
};
template <>
struct Options<api::voice::NotesDone> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true}};
};
template <>
struct Options<api::voice::NotesFailed> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "message", .required = true}};
};
template <>
struct Options<api::voice::SystemAudio> {
    static constexpr FieldOption fields[] = {{.member = "heard", .required = true},
                                             {.member = "message", .omit_default = true, .left_off = true}};
};
template <>
struct Options<api::voice::FromVoice> {
    static constexpr std::string_view name = "FromVoice";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"ready",   "loading",      "listening", "level",    "transcribing",
                                                 "done",    "stopped",      "error",     "heard",    "call",
                                                 "notesStarted", "segment", "notesDone", "notesFailed", "systemAudio"};
};

} // namespace wyvel::codec
