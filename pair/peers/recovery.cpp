#include "pair/peers/recovery.hpp"

#include <algorithm>

namespace wyvel::pair_helper {

namespace {

// Whole seconds from `since` to `now`, none when `now` is earlier.
long long seconds_since(Recovery::Instant since, Recovery::Instant now) {
    if (now <= since) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

} // namespace

void Recovery::reset() {
    trouble_since.reset();
    next_restart_at.reset();
    last_restart_at.reset();
    gave_up = false;
    restarts = 0;
}

void Recovery::note_trouble(Instant now, bool failed_state) {
    if (!trouble_since) {
        trouble_since = now;
        failed = failed_state;
    } else {
        failed = failed || failed_state;
    }
}

void Recovery::restart_now(Instant now) {
    trouble_since = now;
    failed = true;
    next_restart_at.reset();
    last_restart_at.reset();
    gave_up = false;
    restarts = 0;
}

void Recovery::note_restart_unanswered(Instant now) {
    if (!trouble_since) trouble_since = now;
    failed = true;
    next_restart_at.reset();
    last_restart_at.reset();
    gave_up = false;
    restarts = std::min<std::uint8_t>(restarts, 2);
}

Verdict recovery_allows_restart(Recovery& r, Recovery::Instant now, bool may_restart) {
    if (!r.trouble_since || r.gave_up) return Verdict::wait;
    if (!may_restart) {
        if (seconds_since(*r.trouble_since, now) >= 90) {
            r.gave_up = true;
            return Verdict::give_up;
        }
        return Verdict::wait;
    }
    if (!r.failed && seconds_since(*r.trouble_since, now) < 5) return Verdict::wait;
    if (r.last_restart_at) {
        if (seconds_since(*r.last_restart_at, now) < 5) return Verdict::wait;
        r.last_restart_at.reset();
    }
    if (r.next_restart_at && now < *r.next_restart_at) return Verdict::wait;
    if (r.restarts >= 3) {
        r.gave_up = true;
        return Verdict::give_up;
    }
    r.next_restart_at = now + std::chrono::seconds(1ll << r.restarts);
    ++r.restarts;
    return Verdict::restart;
}

} // namespace wyvel::pair_helper
