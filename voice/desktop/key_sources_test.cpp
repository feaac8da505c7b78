#include "voice/desktop/key_sources.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::voice {
namespace {

constexpr int user_keyboard = 7;
constexpr int xtest_keyboard = 5;
constexpr unsigned grabbed = 75; // the chord's main key

SeenKey raw(unsigned code, bool down, int source) { return {.raw = true, .code = code, .down = down, .source = source}; }
SeenKey core(unsigned code, bool down, bool send_event = false) {
    return {.raw = false, .code = code, .down = down, .send_event = send_event};
}

TEST(KeySources, OnlyTheUsersKeysReachTheChord) {
    struct Case {
        std::string name;
        std::vector<SeenKey> events;
        std::vector<UserKey> counted;
    };
    const std::vector<Case> cases = {
        {"typed", {raw(38, true, user_keyboard), raw(38, false, user_keyboard)}, {{38, true}, {38, false}}},
        {"sent by a program", {raw(38, true, xtest_keyboard), raw(38, false, xtest_keyboard)}, {}},
        // The grab hands the key over as core events; its raw press comes first and says whose it is.
        {"grabbed, typed", {raw(grabbed, true, user_keyboard), core(grabbed, true), core(grabbed, false)},
         {{grabbed, true}, {grabbed, false}}},
        {"grabbed, sent", {raw(grabbed, true, xtest_keyboard), core(grabbed, true), core(grabbed, false)}, {}},
        {"grabbed, sent, then typed",
         {raw(grabbed, true, xtest_keyboard), core(grabbed, true), core(grabbed, false), raw(grabbed, true, user_keyboard),
          core(grabbed, true), core(grabbed, false)},
         {{grabbed, true}, {grabbed, false}}},
        {"grabbed, typed, then sent",
         {raw(grabbed, true, user_keyboard), core(grabbed, true), core(grabbed, false), raw(grabbed, true, xtest_keyboard),
          core(grabbed, true), core(grabbed, false)},
         {{grabbed, true}, {grabbed, false}}},
        {"sent to the window", {core(grabbed, true, true), core(grabbed, false, true)}, {}},
        // Under a program's held key the user's own still count.
        {"typed while a program sends",
         {raw(50, true, xtest_keyboard), raw(38, true, user_keyboard), raw(50, false, xtest_keyboard),
          raw(38, false, user_keyboard)},
         {{38, true}, {38, false}}},
        {"a core event of another key", {core(38, true)}, {}},
    };
    for (const auto& c : cases) {
        KeySources sources({xtest_keyboard, 4});
        std::vector<UserKey> counted;
        for (const auto& e : c.events)
            if (auto key = sources.user_key(e, grabbed)) counted.push_back(*key);
        EXPECT_EQ(counted, c.counted) << c.name;
    }
}

} // namespace
} // namespace wyvel::voice
