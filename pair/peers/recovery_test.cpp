// The back-off of rebuilding a peer connection in trouble, walked with a clock of its own.

#include "pair/peers/recovery.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;

TEST(Recovery, ThreeRestartsAfterABackOffThenGiveUp) {
    const Recovery::Instant t0{};
    Recovery r;
    EXPECT_EQ(recovery_allows_restart(r, t0, true), Verdict::wait);  // healthy
    r.note_trouble(t0, false);
    struct Step {
        std::chrono::milliseconds at;
        Verdict verdict;
        bool started = false;
    };
    const Step steps[] = {
        {4999ms, Verdict::wait},              // a disconnection gets 5 s to heal
        {5000ms, Verdict::restart, true},     // first, then 1 s of back-off and 5 s for it to work
        {9999ms, Verdict::wait},
        {10000ms, Verdict::restart, true},
        {15000ms, Verdict::restart, true},
        {20000ms, Verdict::give_up},
        {30000ms, Verdict::wait},             // given up stays given up
    };
    for (const auto& step : steps) {
        EXPECT_EQ(recovery_allows_restart(r, t0 + step.at, true), step.verdict) << step.at.count();
        if (step.started) r.note_restart_started(t0 + step.at);
    }
    r.restart_now(t0 + 31s);
    EXPECT_EQ(recovery_allows_restart(r, t0 + 31s, true), Verdict::restart);  // failed: no first wait
}

TEST(Recovery, ASideThatDoesNotRestartGivesUpAfter90Seconds) {
    const Recovery::Instant t0{};
    Recovery r;
    r.note_trouble(t0, true);
    EXPECT_EQ(recovery_allows_restart(r, t0 + 89999ms, false), Verdict::wait);
    EXPECT_EQ(recovery_allows_restart(r, t0 + 90s, false), Verdict::give_up);
    r.reset();
    EXPECT_EQ(recovery_allows_restart(r, t0 + 91s, false), Verdict::wait);
}

} // namespace
} // namespace wyvel::pair_helper
