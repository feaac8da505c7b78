#pragma once
// When a peer connection in trouble is rebuilt, and when the call gives up on it: at most three
// rebuilds a trouble, 1, 2 and 4 s apart, each given 5 s; a side that doesn't rebuild waits 90 s.

#include <chrono>
#include <cstdint>
#include <optional>

namespace wyvel::pair_helper {

enum class Verdict { wait, restart, give_up };

struct Recovery {
    using Instant = std::chrono::steady_clock::time_point;
    std::optional<Instant> trouble_since;
    bool failed = false;
    std::optional<Instant> next_restart_at;
    std::optional<Instant> last_restart_at;
    bool gave_up = false;
    std::uint8_t restarts = 0;

    void reset();
    void note_trouble(Instant now, bool failed_state);
    void restart_now(Instant now);
    void note_restart_unanswered(Instant now);
    void note_restart_started(Instant at) { last_restart_at = at; }
};

Verdict recovery_allows_restart(Recovery& recovery, Recovery::Instant now, bool may_restart);

} // namespace wyvel::pair_helper
