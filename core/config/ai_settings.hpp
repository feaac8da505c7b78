#pragma once
// The ai section of config.toml: local models, chat, dictation and meeting notes, with the
// dictation shortcut.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

enum class ShortcutKey { fn, control_option, ctrl_win, custom };
BOOST_DESCRIBE_ENUM(ShortcutKey, fn, control_option, ctrl_win, custom)

// Any text but "hold" reads as double_tap.
enum class ShortcutMode { double_tap, hold };
BOOST_DESCRIBE_ENUM(ShortcutMode, double_tap, hold)

enum class Modifier { control, alt, shift, meta };
BOOST_DESCRIBE_ENUM(Modifier, control, alt, shift, meta)

// A recorded shortcut; `key` is a W3C UI Events code ("KeyD"), taken as written.
struct CustomKeys {
    std::vector<Modifier> modifiers;
    std::optional<std::string> key;

    bool operator==(const CustomKeys&) const = default;
};
BOOST_DESCRIBE_STRUCT(CustomKeys, (), (modifiers, key))

struct Shortcut {
    ShortcutKey key = ShortcutKey::ctrl_win;
    ShortcutMode mode = ShortcutMode::double_tap;
    std::optional<CustomKeys> custom;

    bool operator==(const Shortcut&) const = default;
};
BOOST_DESCRIBE_STRUCT(Shortcut, (), (key, mode, custom))

// A model of the catalogue, with the quantisation of its file when one was chosen.
struct ModelChoice {
    std::string id;
    std::optional<std::string> quant;

    bool operator==(const ModelChoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelChoice, (), (id, quant))

struct AiSettings {
    bool dictation = false;
    bool meetings = false;
    bool chat = false;
    bool endpoint = false;  // the local model endpoint listens only while this is on
    Shortcut shortcut;
    std::vector<std::string> languages;  // two-letter codes
    std::optional<std::string> microphone;
    bool sounds = false;
    std::optional<ModelChoice> speech_model;
    std::optional<ModelChoice> language_model;
    std::vector<std::string> meeting_apps = {"zoom", "meet", "teams", "slack"};
    std::uint32_t transcript_days = 30;
    std::uint32_t summary_days = 365;
    std::uint32_t chat_days = 90;
    std::uint32_t comment_days = 30;
    bool mcp_meetings = false;
    bool chat_pull_requests = false;

    bool operator==(const AiSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(AiSettings, (),
                      (dictation, meetings, chat, endpoint, shortcut, languages, microphone, sounds, speech_model,
                       language_model, meeting_apps, transcript_days, summary_days, chat_days, comment_days,
                       mcp_meetings, chat_pull_requests))

inline AiSettings default_ai_settings() { return {}; }

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::ShortcutMode> {
    static constexpr config::ShortcutMode fallback = config::ShortcutMode::double_tap;
};

template <>
struct Options<config::Shortcut> {
    static constexpr FieldOption fields[] = {
        {.member = "key", .required = true},
        {.member = "mode", .required = true},
        {.member = "custom", .omit_default = true, .left_off = true},
    };
};

template <>
struct Options<config::CustomKeys> {
    static constexpr FieldOption fields[] = {{.member = "key", .omit_default = true, .left_off = true}};
};

template <>
struct Options<config::ModelChoice> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "quant", .omit_default = true, .left_off = true},
    };
};

template <>
struct Options<config::AiSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "microphone", .omit_default = true, .left_off = true},
        {.member = "speech_model", .omit_default = true, .left_off = true},
        {.member = "language_model", .omit_default = true, .left_off = true},
    };
};

} // namespace wyvel::codec
