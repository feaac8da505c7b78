#include "voice/desktop/gesture_machine.hpp"

#include <gtest/gtest.h>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;
using K = ShortcutEventKind;
using A = GestureAction;

struct Step {
    std::optional<K> event; // none: a timer call
    int ms;
    std::optional<A> action;
};

struct Case {
    const char* name;
    GestureMode mode;
    std::vector<Step> steps;
    GestureState end;
};

TEST(GestureMachine, TurnsKeysAndTimeIntoActions) {
    std::vector<Case> cases = {
        {"hold: a short press starts nothing", GestureMode::hold,
         {{K::pressed, 0, {}}, {K::released, 150, {}}, {{}, 300, {}}}, GestureState::at_rest},
        {"hold: held past the delay records until released", GestureMode::hold,
         {{K::pressed, 0, {}}, {{}, 199, {}}, {{}, 200, A::start}, {K::released, 900, A::stop}}, GestureState::at_rest},
        {"hold: another key spoils the press", GestureMode::hold,
         {{K::pressed, 0, {}}, {K::other_key, 100, {}}, {{}, 400, {}}, {K::released, 500, {}}}, GestureState::at_rest},
        {"hold: another key while holding cancels", GestureMode::hold,
         {{K::pressed, 0, {}}, {{}, 200, A::start}, {K::other_key, 300, A::cancel}}, GestureState::spoiled},
        {"hold: space latches, a second space stops", GestureMode::hold,
         {{K::pressed, 0, {}}, {{}, 200, A::start}, {K::space, 300, {}}, {K::released, 400, {}}, {K::space, 900, A::stop}},
         GestureState::at_rest},
        {"double tap starts", GestureMode::double_tap,
         {{K::pressed, 0, {}}, {K::released, 100, {}}, {K::pressed, 300, {}}, {K::released, 380, A::start}},
         GestureState::latched},
        {"a slow second tap is a new first tap", GestureMode::double_tap,
         {{K::pressed, 0, {}}, {K::released, 100, {}}, {K::pressed, 300, {}}, {K::released, 500, {}}},
         GestureState::first_tap},
        {"a lone tap times out", GestureMode::double_tap,
         {{K::pressed, 0, {}}, {K::released, 100, {}}, {{}, 450, {}}, {{}, 451, {}}}, GestureState::at_rest},
        {"a tap right after latching is ignored, a later one stops", GestureMode::double_tap,
         {{K::pressed, 700, {}}, {K::released, 800, {}}, {K::pressed, 900, {}}, {K::released, 1000, A::start},
          {K::pressed, 1100, {}}, {K::released, 1150, {}}, {K::pressed, 2000, {}}, {K::released, 2100, A::stop}},
         GestureState::at_rest},
        {"a long press while latched is ignored", GestureMode::double_tap,
         {{K::pressed, 0, {}}, {K::released, 50, {}}, {K::pressed, 100, {}}, {K::released, 150, A::start},
          {K::pressed, 1000, {}}, {K::released, 1400, {}}}, GestureState::latched},
        {"escape cancels a latched recording", GestureMode::double_tap,
         {{K::pressed, 0, {}}, {K::released, 50, {}}, {K::pressed, 100, {}}, {K::released, 150, A::start},
          {K::escape, 300, A::cancel}}, GestureState::at_rest},
        {"escape in a pending hold spoils it", GestureMode::hold, {{K::pressed, 0, {}}, {K::escape, 50, {}}},
         GestureState::spoiled},
        {"times before the stored one count as no time", GestureMode::double_tap,
         {{K::pressed, 500, {}}, {K::released, 100, {}}, {K::pressed, 50, {}}, {K::released, 60, A::start}},
         GestureState::latched},
    };
    for (const auto& c : cases) {
        GestureMachine machine;
        machine.reset(c.mode);
        for (const auto& step : c.steps) {
            Since at = std::chrono::milliseconds(step.ms);
            auto action = step.event ? machine.on_event(*step.event, at) : machine.on_timer(at);
            EXPECT_EQ(action, step.action) << c.name << " at " << step.ms << " ms";
        }
        EXPECT_EQ(machine.state, c.end) << c.name;
    }
}

} // namespace
} // namespace wyvel::voice
