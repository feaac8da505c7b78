#pragma once
// The daemon's side of the voice helper's websocket: at most one helper is registered, and
// every part of the daemon reaches it through send_to_voice_helper.

#include "core/api/websocket_link.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/api/records/voice_messages.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::api {
struct VoiceView;
}

namespace wyvel::meetings {

// Runs one helper connection from its configuration to its end.
asio::awaitable<void> voice_helper_session(std::shared_ptr<engine::Engine> engine,
                                           std::unique_ptr<api::WebSocketLink> socket);

// Queues the message for the registered helper without waiting. Invalid when no helper is
// connected, Other when its link has just closed.
engine::EngineResult<void> send_to_voice_helper(engine::Engine& engine, const api::voice::ToVoice& message);

// Dictation or meeting notes on, a dictation under way, notes being taken or a sound test waiting.
bool voice_helper_wanted(const engine::Engine& engine);
// Sends `config` again, or `end` when no helper is wanted; then the state event.
void refresh_voice_helper(engine::Engine& engine);
api::voice::VoiceConfig build_voice_config(const engine::Engine& engine);

// The helper's sound test: one at a time, reported once, by the helper or by the timeout.
void test_meeting_audio(std::shared_ptr<engine::Engine> engine);
void report_system_audio(engine::Engine& engine, bool heard, const std::optional<std::string>& message);

// The `voice` member of the state record.
void write_voice_view(const engine::Engine& engine, api::VoiceView& view);

// Runs `work` as a background task of the feature.
void spawn_meetings_task(const std::shared_ptr<engine::Engine>& engine, asio::awaitable<void> work);

} // namespace wyvel::meetings
