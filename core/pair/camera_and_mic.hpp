#pragma once
// Each person's own camera and microphone in a call: kept for the view, told to the others and
// to the own helper, which does the capture.

#include "core/engine/engine_error.hpp"

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

engine::EngineResult<void> set_camera(engine::Engine& engine, bool on);
engine::EngineResult<void> set_muted(engine::Engine& engine, bool muted);
void clear_muted_hint(engine::Engine& engine);

struct PairState;
// The helper's report that the camera stopped; call under the pair lock.
void camera_stopped(PairState& state, bool host);

} // namespace wyvel::pair
