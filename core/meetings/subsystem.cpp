#include "core/meetings/subsystem.hpp"

#include "core/api/state.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/routes.hpp"
#include "core/meetings/voice_link.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace wyvel::meetings {
namespace {

void make(engine::Engine& engine) {
    engine.meetings = make_state();
#ifdef WYVEL_TEST_OVERRIDES
    // A test build may run every wait of the feature this many times faster; a release build never.
    if (const char* text = std::getenv("WYVEL_MEETINGS_TIME_SCALE")) {
        const std::string_view value(text);
        unsigned scale = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), scale);
        if (ec == std::errc{} && end == value.data() + value.size() && scale > 1) {
            auto& times = engine.meetings->times;
            for (auto* wait : {&times.unanswered_call, &times.audio_test, &times.summary_idle, &times.model_request})
                *wait /= scale;
        }
    }
#endif
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    write_voice_view(engine, state.voice);
    state.meetings = meetings_view(engine);
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.engine->meetings->executor = start.executor;
    spawn_meetings_task(start.engine, follow_voice_settings(start.engine));
    start.keep("meetings", start.engine->meetings->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "meetings",
        .after = {"models"},
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::meetings

namespace wyvel::engine {

std::shared_ptr<meetings::MeetingsState>& meetings_of(Engine& engine) { return engine.meetings; }
const std::shared_ptr<meetings::MeetingsState>& meetings_of(const Engine& engine) { return engine.meetings; }

} // namespace wyvel::engine
