#pragma once
// The voice helper's protocol: what the daemon sends it (`ToVoice`) and what it reports
// (`FromVoice`), one compact JSON text message each, tagged by `type`.

#include "core/api/meeting_records.hpp"
#include "core/base/error.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/ai_settings.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::meetings {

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
    bool dictation = false;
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
struct Level {
    float level = 0;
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
    float seconds = 0;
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

// A watched call app started (`active`) or stopped using the microphone.
struct CallSeen {
    std::string app;
    std::string name;
    std::optional<std::string> process;  // none or empty: not known
    bool active = false;
};
BOOST_DESCRIBE_STRUCT(CallSeen, (), (app, name, process, active))
struct NotesStarted {
    std::string meeting;
    bool far_side = false;
    std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(NotesStarted, (), (meeting, far_side, note))
struct SegmentHeard {
    std::string meeting;
    api::meetings::Speaker speaker = api::meetings::Speaker::you;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
};
BOOST_DESCRIBE_STRUCT(SegmentHeard, (), (meeting, speaker, start_ms, end_ms, text))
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
                               CallSeen, NotesStarted, SegmentHeard, NotesDone, NotesFailed, SystemAudio>;

// One message; only whitespace may follow it.
Result<FromVoice> read_from_voice(std::string_view text);

} // namespace wyvel::meetings

namespace wyvel::codec {

template <>
struct Options<meetings::VoiceConfig> {
    static constexpr FieldOption fields[] = {{.member = "meetings", .omit_default = true, .left_off = true}};
};
template <>
struct Options<meetings::NotesStart> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "only", .omit_default = true}};
};
template <>
struct Options<meetings::NotesAction> {
    static constexpr std::string_view name = "NotesAction";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"start", "stop"};
};
template <>
struct Options<meetings::ToVoice> {
    static constexpr std::string_view name = "ToVoice";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"config", "dictate", "paste", "copy",
                                                 "testShortcut", "notes", "testSystemAudio", "end"};
};
template <>
struct Options<meetings::Ready> {
    static constexpr FieldOption fields[] = {{.member = "listening_for_shortcut", .required = true}};
};
template <>
struct Options<meetings::Listening> {
    static constexpr FieldOption fields[] = {{.member = "microphone", .required = true},
                                             {.member = "instead_of", .left_off = true}};
};
template <>
struct Options<meetings::Level> {
    static constexpr FieldOption fields[] = {{.member = "level", .required = true}};
};
template <>
struct Options<meetings::Copied> {
    static constexpr FieldOption fields[] = {{.member = "reason", .required = true}};
};
template <>
struct Options<meetings::Outcome> {
    static constexpr std::string_view name = "Outcome";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"pasted", "copied", "focusMoved"};
};
template <>
struct Options<meetings::Dictated> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true},
                                             {.member = "outcome", .required = true},
                                             {.member = "app", .left_off = true},
                                             {.member = "seconds", .required = true},
                                             {.member = "ms", .required = true}};
};
template <>
struct Options<meetings::Stopped> {
    static constexpr FieldOption fields[] = {{.member = "reason", .required = true}};
};
template <>
struct Options<meetings::Failed> {
    static constexpr FieldOption fields[] = {{.member = "message", .required = true}};
};
template <>
struct Options<meetings::Heard> {
    static constexpr FieldOption fields[] = {{.member = "what", .required = true}};
};
template <>
struct Options<meetings::CallSeen> {
    static constexpr FieldOption fields[] = {{.member = "app", .required = true},
                                             {.member = "name", .required = true},
                                             {.member = "active", .required = true}};
};
template <>
struct Options<meetings::NotesStarted> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "far_side", .required = true},
                                             {.member = "note", .left_off = true}};
};
template <>
struct Options<meetings::SegmentHeard> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "speaker", .required = true},
                                             {.member = "start_ms", .required = true},
                                             {.member = "end_ms", .required = true},
                                             {.member = "text", .required = true}};
};
template <>
struct Options<meetings::NotesDone> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true}};
};
template <>
struct Options<meetings::NotesFailed> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true},
                                             {.member = "message", .required = true}};
};
template <>
struct Options<meetings::SystemAudio> {
    static constexpr FieldOption fields[] = {{.member = "heard", .required = true},
                                             {.member = "message", .left_off = true}};
};
template <>
struct Options<meetings::FromVoice> {
    static constexpr std::string_view name = "FromVoice";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"ready",   "loading",      "listening", "level",    "transcribing",
                                                 "done",    "stopped",      "error",     "heard",    "call",
                                                 "notesStarted", "segment", "notesDone", "notesFailed", "systemAudio"};
};

} // namespace wyvel::codec
