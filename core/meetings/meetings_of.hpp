#pragma once
// The voice helper's and meetings' state in the engine, for code that shouldn't rebuild whenever the engine's
// record changes. Defined in core/meetings/subsystem.cpp.

#include <memory>

namespace wyvel::meetings {
struct MeetingsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<meetings::MeetingsState>& meetings_of(Engine& engine);
const std::shared_ptr<meetings::MeetingsState>& meetings_of(const Engine& engine);

} // namespace wyvel::engine
