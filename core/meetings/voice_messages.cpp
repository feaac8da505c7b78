#include "core/meetings/voice_messages.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::meetings {

std::string write_to_voice(const ToVoice& message) { return codec::write_json(message); }

Result<FromVoice> read_from_voice(std::string_view text) { return codec::read_json<FromVoice>(text); }

} // namespace wyvel::meetings
