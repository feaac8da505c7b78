#pragma once
// Meeting notes as the engine follows them: the call prompt, the recording from its start to its
// end or failure, and the meeting messages of the voice helper.

#include "core/api/records/meeting_records.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/api/records/voice_messages.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::meetings {

// A copy of the notes state, with `on` from the settings and `kept` from the store's flag.
api::meetings::MeetingsView meetings_view(const engine::Engine& engine);

// Starts notes (or answers the running meeting): the new meeting's id.
asio::awaitable<engine::EngineResult<std::string>> take_notes(std::shared_ptr<engine::Engine> engine,
                                                              std::optional<std::string> title,
                                                              std::optional<std::uint64_t> for_call);
// Ends the recording in the store and tells the helper; nothing while nothing records.
asio::awaitable<engine::EngineResult<void>> stop_meeting_notes(std::shared_ptr<engine::Engine> engine,
                                                               std::string reason);
void decline_call_notes(engine::Engine& engine);
void dismiss_ready_notes(engine::Engine& engine);

// The recording `id` becomes the ready note (when it is the current one); its summary is queued.
void finish_recording(engine::Engine& engine, const std::string& id);
// Marks the meeting's summary pending and wakes the summary runner.
void request_meeting_summary(engine::Engine& engine, const std::string& id);
void set_summarizing(engine::Engine& engine, std::optional<api::meetings::Summarizing> progress);

// Follows the voice settings: the helper gets its configuration again when they change, and
// switching meeting notes off ends the notes being taken and forgets the call and the error.
asio::awaitable<void> follow_voice_settings(std::weak_ptr<engine::Engine> weak);

// The registered helper went away: a recording ends "app_quit", otherwise the call is forgotten.
void voice_link_lost(std::shared_ptr<engine::Engine> engine);

void note_call(std::shared_ptr<engine::Engine> engine, const api::voice::Call& message);
void note_notes_started(engine::Engine& engine, const api::voice::NotesStarted& started);
void note_segment(engine::Engine& engine, const api::voice::SegmentHeard& heard);
void note_notes_failed(std::shared_ptr<engine::Engine> engine, const api::voice::NotesFailed& failed);

} // namespace wyvel::meetings
