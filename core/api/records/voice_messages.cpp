#include "core/api/records/voice_messages.hpp"

#include "core/codec/json_codec.hpp"

#include <charconv>
#include <cmath>

namespace wyvel::api::voice {

std::string write_to_voice(const ToVoice& message) { return codec::write_json(message); }

std::optional<ToVoice> read_to_voice(std::string_view text) {
    auto read = codec::read_json<ToVoice>(text);
    if (!read) return std::nullopt;
    return std::move(*read);
}

Result<FromVoice> read_from_voice(std::string_view text) { return codec::read_json<FromVoice>(text); }

std::string write_from_voice(const FromVoice& message) { return codec::write_json(message); }

std::optional<double> json_f32(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    double out = 0.0;
    std::from_chars(text, written.ptr, out);
    return out;
}

} // namespace wyvel::api::voice
