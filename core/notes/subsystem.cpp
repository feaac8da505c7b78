#include "core/notes/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/notes/note_ops.hpp"
#include "core/notes/note_routes.hpp"
#include "core/notes/notes_of.hpp"

namespace wyvel::notes {
namespace {

void make(engine::Engine& engine) { engine.notes = std::make_shared<NotesState>(); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "notes",
        .make_state = make,
        .store_steps = add_store_open_steps,
        .add_routes = add_routes,
    };
}

} // namespace wyvel::notes

namespace wyvel::engine {

std::shared_ptr<notes::NotesState>& notes_of(Engine& engine) { return engine.notes; }
const std::shared_ptr<notes::NotesState>& notes_of(const Engine& engine) { return engine.notes; }

} // namespace wyvel::engine
