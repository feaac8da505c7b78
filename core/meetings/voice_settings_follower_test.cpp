#include "core/api/event.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_changes.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/subsystem.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <variant>

namespace wyvel::meetings {
namespace {

using VoiceSettingsFollower = wyvel::testing::TempFolderTest;

std::size_t state_events(api::EventChannel::Receiver& receiver) {
    std::size_t seen = 0;
    for (auto got = receiver.try_recv(); got.kind != RecvKind::empty; got = receiver.try_recv()) {
        if (got.value && std::holds_alternative<api::StateEvent>(*got.value)) ++seen;
    }
    return seen;
}

// The follower must not hold the event stream: while it did, every request's trace was built
// and announced to nobody.
TEST_F(VoiceSettingsFollower, ReactsToVoiceSettingsWithoutReadingTheEventStream) {
    auto engine = engine::testing::test_engine(dir);
    subsystem().make_state(*engine);
    asio::io_context io;
    asio::co_spawn(io, follow_voice_settings(engine), asio::detached);
    io.poll();
    EXPECT_EQ(events_of(*engine)->receiver_count(), 0u);
    EXPECT_EQ(settings_changes_of(*engine)->receiver_count(), 1u);

    auto client = events_of(*engine)->subscribe();
    struct Case {
        const char* what;
        void (*change)(config::Config&);
        bool reacts;  // the helper's configuration goes again, which the state event tells
    };
    const Case cases[] = {
        {"dictation on", [](config::Config& c) { c.ai->dictation = true; }, true},
        {"a setting the helper doesn't read", [](config::Config& c) { c.ai->chat = !c.ai->chat; }, false},
        {"meeting notes on", [](config::Config& c) { c.ai->meetings = true; }, true},
        {"meeting notes off", [](config::Config& c) { c.ai->meetings = false; }, true},
    };
    for (const auto& one : cases) {
        ASSERT_TRUE(engine::change_settings(*engine, one.change)) << one.what;
        io.poll();
        io.restart();
        EXPECT_EQ(state_events(client) > 0, one.reacts) << one.what;
    }

    settings_changes_of(*engine)->close();
    io.poll();
    EXPECT_EQ(settings_changes_of(*engine)->receiver_count(), 0u) << "the follower ends with the channel";
}

} // namespace
} // namespace wyvel::meetings
