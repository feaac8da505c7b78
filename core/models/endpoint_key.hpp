#pragma once
// The key that clients of the model endpoint send as a bearer token: "dk-local-" and 64 lower-case
// hex digits from the system's random generator, kept in secrets/ai.json and, once read, in memory.

#include "core/engine/engine_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

std::string new_endpoint_key();
std::optional<std::string> read_ai_secrets(const engine::Engine& engine);
engine::EngineResult<std::string> read_endpoint_key(engine::Engine& engine);
// A new key, saved before it replaces the kept one; rotations run one at a time.
engine::EngineResult<std::string> rotate_endpoint_key(engine::Engine& engine);
// Compares every byte whatever the first difference, so the time says nothing about the key.
bool same_key(std::string_view sent, std::string_view key);

} // namespace wyvel::models
