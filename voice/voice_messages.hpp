#pragma once
// The messages between the daemon and the voice helper on its websocket.

#include "core/codec/record_options.hpp"
#include "core/config/ai_settings.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::voice {

using config::CustomKeys;
using config::Modifier;
using config::Shortcut;
using config::ShortcutKey;
using config::ShortcutMode;

enum class DictateAction { start, stop, cancel };
BOOST_DESCRIBE_ENUM(DictateAction, start, stop, cancel)

struct SpeechModel {
    std::string id;
    std::string name;
    std::string path;
};
BOOST_DESCRIBE_STRUCT(SpeechModel, (), (id, name, path))

struct VoiceConfig {
    bool dictation = true;
    std::optional<std::vector<std::string>> meetings;
    Shortcut shortcut;
    std::optional<std::string> microphone;
    std::vector<std::string> languages;
    bool sounds = false;
    std::optional<SpeechModel> model;
};
BOOST_DESCRIBE_STRUCT(VoiceConfig, (), (dictation, meetings, shortcut, microphone, languages, sounds, model))

namespace to_voice {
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
} // namespace to_voice

using ToVoice = std::variant<VoiceConfig, to_voice::Dictate, to_voice::Paste, to_voice::Copy, to_voice::TestShortcut,
                             to_voice::Notes, to_voice::TestSystemAudio, to_voice::End>;

enum class StopReason { cancelled, silence, empty };
BOOST_DESCRIBE_ENUM(StopReason, cancelled, silence, empty)
enum class Speaker { you, them };
BOOST_DESCRIBE_ENUM(Speaker, you, them)

namespace from_voice {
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
// 32-bit floats travel as the double of their shortest text; null when not finite.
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
struct Dictated {
    std::string text;
    Outcome outcome;
    std::optional<std::string> app;
    std::optional<double> seconds;
    std::uint32_t ms = 0;
};
BOOST_DESCRIBE_STRUCT(Dictated, (), (text, outcome, app, seconds, ms))
struct Stopped {
    StopReason reason = StopReason::cancelled;
};
BOOST_DESCRIBE_STRUCT(Stopped, (), (reason))
struct Error {
    std::string message;
};
BOOST_DESCRIBE_STRUCT(Error, (), (message))
struct Heard {
    std::string what;
};
BOOST_DESCRIBE_STRUCT(Heard, (), (what))
struct Call {
    std::string app;
    std::string name;
    std::string process;
    bool active = false;
};
BOOST_DESCRIBE_STRUCT(Call, (), (app, name, process, active))
struct NotesStarted {
    std::string meeting;
    bool far_side = false;
    std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(NotesStarted, (), (meeting, far_side, note))
struct Segment {
    std::string meeting;
    Speaker speaker = Speaker::you;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Segment, (), (meeting, speaker, start_ms, end_ms, text))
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
} // namespace from_voice

using FromVoice = std::variant<from_voice::Ready, from_voice::Loading, from_voice::Listening, from_voice::Level,
                               from_voice::Transcribing, from_voice::Dictated, from_voice::Stopped, from_voice::Error,
                               from_voice::Heard, from_voice::Call, from_voice::NotesStarted, from_voice::Segment,
                               from_voice::NotesDone, from_voice::NotesFailed, from_voice::SystemAudio>;

// Nothing when the text isn't a command the helper knows; such frames are dropped unanswered.
std::optional<ToVoice> read_to_voice(std::string_view text);
std::string write_from_voice(const FromVoice& message);
// The double whose shortest text is the float's own, or nothing when it isn't finite.
std::optional<double> json_f32(float value);

} // namespace wyvel::voice

namespace wyvel::codec {
template <>
struct Options<voice::SpeechModel> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true}, {.member = "name", .required = true}, {.member = "path", .required = true}};
};
template <>
struct Options<voice::VoiceConfig> {
    static constexpr FieldOption fields[] = {{.member = "shortcut", .required = true},
                                             {.member = "sounds", .required = true}};
};
template <>
struct Options<voice::to_voice::Dictate> {
    static constexpr FieldOption fields[] = {{.member = "action", .required = true}};
};
template <>
struct Options<voice::to_voice::Paste> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<voice::to_voice::Copy> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<voice::to_voice::TestShortcut> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<voice::to_voice::NotesStart> {
    static constexpr FieldOption fields[] = {{.member = "meeting", .required = true}};
};
template <>
struct Options<voice::to_voice::NotesAction> {
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"start", "stop"};
};
template <>
struct Options<voice::to_voice::Notes> {
    static constexpr FieldOption fields[] = {{.member = "action", .required = true}};
};
template <>
struct Options<voice::ToVoice> {
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"config", "dictate", "paste", "copy", "testShortcut",
                                                 "notes", "testSystemAudio", "end"};
};
template <>
struct Options<voice::from_voice::Outcome> {
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"pasted", "copied", "focusMoved"};
};
template <>
struct Options<voice::from_voice::Call> {
    static constexpr FieldOption fields[] = {{.member = "process", .omit_default = true}};
};
template <>
struct Options<voice::from_voice::NotesStarted> {
    static constexpr FieldOption fields[] = {{.member = "note", .omit_default = true}};
};
template <>
struct Options<voice::from_voice::SystemAudio> {
    static constexpr FieldOption fields[] = {{.member = "message", .omit_default = true}};
};
template <>
struct Options<voice::FromVoice> {
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {
        "ready", "loading", "listening", "level", "transcribing", "done", "stopped", "error",
        "heard", "call", "notesStarted", "segment", "notesDone", "notesFailed", "systemAudio"};
};
} // namespace wyvel::codec
