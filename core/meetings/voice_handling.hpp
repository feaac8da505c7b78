#pragma once
// Every message of the voice helper ends here, in arrival order: the dictation state, the live
// `voice` events, the sound test's answer and the meeting messages.

#include "core/api/records/voice_records.hpp"
#include "core/api/records/voice_messages.hpp"

#include <vector>

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::meetings {

void handle_voice_message(std::shared_ptr<engine::Engine> engine, api::voice::FromVoice message);

// Keeps the ten newest; a blank text is not kept.
void remember_dictation(std::vector<api::Recent>& recent, api::Recent entry);

} // namespace wyvel::meetings
