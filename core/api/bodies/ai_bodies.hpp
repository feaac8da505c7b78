#pragma once
// The request records of the local models, the AI settings and endpoint, chats and voice. Each is
// read by the JSON body reader before its handler runs; optional members may be absent, null or
// left off the end of the array form.

#include "core/api/bodies/change_bodies.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/ai_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

// `job` is the model role being chosen ("language" or "speech").
struct ModelChoiceBody {
    std::string job;
    std::optional<std::string> id;
    std::optional<std::string> quant;
};
BOOST_DESCRIBE_STRUCT(ModelChoiceBody, (), (job, id, quant))

// A change to the AI settings: a member not given leaves that setting as it is.
struct AiSettingsBody {
    std::optional<std::uint32_t> chat_days;
    std::optional<std::uint32_t> comment_days;
    std::optional<bool> meetings;
    std::optional<bool> mcp_meetings;
    std::optional<bool> chat_pull_requests;
    std::optional<std::vector<std::string>> meeting_apps;
    std::optional<std::uint32_t> transcript_days;
    std::optional<std::uint32_t> summary_days;
    std::optional<bool> dictation;
    std::optional<config::Shortcut> shortcut;
    std::optional<std::string> microphone;
    std::optional<std::vector<std::string>> languages;
    std::optional<bool> sounds;
};
BOOST_DESCRIBE_STRUCT(AiSettingsBody, (),
                      (chat_days, comment_days, meetings, mcp_meetings, chat_pull_requests, meeting_apps,
                       transcript_days, summary_days, dictation, shortcut, microphone, languages, sounds))

// Switches the local model endpoint on or off.
struct EndpointChange {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(EndpointChange, (), (on))

// A chat's first message and what it is about.
struct ChatStartBody {
    std::string text;
    std::optional<std::string> meeting;
    std::optional<std::string> site;
    std::optional<ChangesAttach> changes;
};
BOOST_DESCRIBE_STRUCT(ChatStartBody, (), (text, meeting, site, changes))

struct ChatMessageBody {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(ChatMessageBody, (), (text))

// Whether the tool call `call_id` may run.
struct ChatConfirmBody {
    std::string call_id;
    bool allow = false;
};
BOOST_DESCRIBE_STRUCT(ChatConfirmBody, (), (call_id, allow))

enum class DictateAction { start, stop, cancel };
BOOST_DESCRIBE_ENUM(DictateAction, start, stop, cancel)

struct DictateBody {
    DictateAction action = DictateAction::start;
};
BOOST_DESCRIBE_STRUCT(DictateBody, (), (action))

// Delivers a recent dictation again: `paste` pastes it, else it is copied.
struct VoiceLastBody {
    std::uint64_t index = 0;
    bool paste = false;
};
BOOST_DESCRIBE_STRUCT(VoiceLastBody, (), (index, paste))

// Why the voice program failed to start.
struct VoiceFailedBody {
    std::string message;
};
BOOST_DESCRIBE_STRUCT(VoiceFailedBody, (), (message))

// Starts or ends the dictation shortcut test.
struct VoiceTestBody {
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(VoiceTestBody, (), (on))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::ModelChoiceBody> {
    static constexpr FieldOption fields[] = {
        {.member = "job", .required = true},
        {.member = "id", .left_off = true},
        {.member = "quant", .left_off = true},
    };
};
template <>
struct Options<api::AiSettingsBody> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {
        {.member = "chat_days", .left_off = true},       {.member = "comment_days", .left_off = true},
        {.member = "meetings", .left_off = true},        {.member = "mcp_meetings", .left_off = true},
        {.member = "chat_pull_requests", .left_off = true}, {.member = "meeting_apps", .left_off = true},
        {.member = "transcript_days", .left_off = true}, {.member = "summary_days", .left_off = true},
        {.member = "dictation", .left_off = true},       {.member = "shortcut", .left_off = true},
        {.member = "microphone", .left_off = true},      {.member = "languages", .left_off = true},
        {.member = "sounds", .left_off = true},
    };
};
template <>
struct Options<api::EndpointChange> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};
template <>
struct Options<api::ChatStartBody> {
    static constexpr FieldOption fields[] = {
        {.member = "text", .required = true},
        {.member = "meeting", .left_off = true},
        {.member = "site", .left_off = true},
        {.member = "changes", .left_off = true},
    };
};
template <>
struct Options<api::ChatMessageBody> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<api::ChatConfirmBody> {
    static constexpr FieldOption fields[] = {{.member = "call_id", .required = true}, {.member = "allow", .required = true}};
};
template <>
struct Options<api::DictateBody> {
    static constexpr FieldOption fields[] = {{.member = "action", .required = true}};
};
template <>
struct Options<api::VoiceLastBody> {
    static constexpr FieldOption fields[] = {{.member = "paste", .required = true}};
};
template <>
struct Options<api::VoiceFailedBody> {
    static constexpr FieldOption fields[] = {{.member = "message", .required = true}};
};
template <>
struct Options<api::VoiceTestBody> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true}};
};

} // namespace wyvel::codec
