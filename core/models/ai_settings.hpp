#pragma once
// The AI section's settings that POST /v1/ai/settings changes: retention, meeting notes, the
// assistants' access and the dictation settings. Each operation checks, then saves as one change.

#include "core/api/bodies/ai_bodies.hpp"
#include "core/engine/engine_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

engine::EngineResult<void> set_chat_days(engine::Engine& engine, std::uint32_t days);
engine::EngineResult<void> set_comment_days(engine::Engine& engine, std::uint32_t days);
engine::EngineResult<void> set_mcp_meetings(engine::Engine& engine, bool on);
engine::EngineResult<void> set_chat_pull_requests(engine::Engine& engine, bool on);
// The meeting members of the body, checked together before any is saved.
engine::EngineResult<void> save_meeting_settings(engine::Engine& engine, const api::AiSettingsBody& body);
engine::EngineResult<void> set_voice_settings(engine::Engine& engine, const api::AiSettingsBody& body);

// The body's members in the route's order; the first refusal ends it, earlier saves stay.
engine::EngineResult<void> apply_ai_settings(engine::Engine& engine, const api::AiSettingsBody& body);

} // namespace wyvel::models
