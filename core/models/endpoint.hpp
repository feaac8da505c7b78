#pragma once
// The OpenAI-shaped model endpoint on 127.0.0.1: its listener, which follows the `endpoint`
// setting, and the connections it serves (access checks, /v1/models and the two completion routes).

#include "core/base/runtime.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

// Brings the listener in line with the setting; the outcome shows in the state record only.
asio::awaitable<void> start_model_endpoint(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::models
