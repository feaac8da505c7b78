#pragma once
// The notes' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/notes/subsystem.cpp.

#include <memory>

namespace wyvel::notes {
struct NotesState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<notes::NotesState>& notes_of(Engine& engine);
const std::shared_ptr<notes::NotesState>& notes_of(const Engine& engine);

} // namespace wyvel::engine
