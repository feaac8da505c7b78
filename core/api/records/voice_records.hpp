#pragma once
// The dictation status the state record carries: whether the voice helper is wanted and
// connected, its phase and the recent dictations.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

struct Recent {
    std::string text;
    std::uint64_t at_ms = 0;
    std::optional<std::string> app;  // where the text was pasted
    bool operator==(const Recent&) const = default;
};
BOOST_DESCRIBE_STRUCT(Recent, (), (text, at_ms, app))

struct VoiceView {
    bool wanted = false;
    bool helper = false;  // a running helper is asked for; older daemons go by `wanted`
    bool connected = false;
    std::string phase = "off";  // the daemon's own word
    std::optional<std::uint64_t> since_ms;
    std::optional<std::string> microphone;
    std::optional<std::string> backend;
    bool listening_for_shortcut = false;
    bool model_ready = false;
    std::optional<std::string> error;
    std::vector<Recent> recent;
    bool operator==(const VoiceView&) const = default;
};
BOOST_DESCRIBE_STRUCT(VoiceView, (),
                      (wanted, helper, connected, phase, since_ms, microphone, backend, listening_for_shortcut,
                       model_ready, error, recent))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::Recent> {
    static constexpr FieldOption fields[] = {
        {.member = "text", .required = true},
        {.member = "at_ms", .required = true},
        {.member = "app", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::VoiceView> {
    static constexpr FieldOption fields[] = {
        {.member = "wanted", .required = true},
        {.member = "connected", .required = true},
        {.member = "phase", .required = true},
        {.member = "since_ms", .omit_default = true, .left_off = true},
        {.member = "microphone", .omit_default = true, .left_off = true},
        {.member = "backend", .omit_default = true, .left_off = true},
        {.member = "listening_for_shortcut", .required = true},
        {.member = "model_ready", .required = true},
        {.member = "error", .omit_default = true, .left_off = true},
        {.member = "recent", .required = true},
    };
};

} // namespace wyvel::codec
