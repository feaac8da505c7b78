#pragma once
// Asks between the people of a call (unmute, camera, screen, control): each one pending for a
// minute, a declined one not asked again for 30 s, and at most six asks per asker in any minute.

#include "core/engine/engine_error.hpp"
#include "core/pair/links/signals.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct HostedCall;

inline constexpr std::string_view browser_guest_text =
    "They joined from a browser, which can watch, talk and show their camera. To give them more, they open the "
    "invite in Quenlo.";

enum class AskRefusal { self, pending, declined, too_many };
// What the asked person's notice says after the asker's name.
std::string_view ask_notice_text(AskFor what);
std::string_view ask_refusal_text(AskRefusal refusal);

class AskLimits {
public:
    using Clock = std::chrono::steady_clock;
    std::optional<AskRefusal> try_ask(PeerId asker, PeerId asked, AskFor what, Clock::time_point now);
    bool settle(PeerId asker, PeerId asked, AskFor what, bool yes, Clock::time_point now);
    // Drops every pending ask of kind `what` addressed to `asked`, from anyone.
    void forget(PeerId asked, AskFor what);
    bool is_pending(PeerId asker, PeerId asked, AskFor what, Clock::time_point now) const;
    // The asks of `asked` still open, with when each runs out.
    std::vector<std::pair<std::tuple<PeerId, PeerId, AskFor>, Clock::time_point>> pending() const;

private:
    using Key = std::tuple<PeerId, PeerId, AskFor>;
    void prune(Clock::time_point now);

    std::map<Key, Clock::time_point> pending_;
    std::map<Key, Clock::time_point> declined_;
    std::map<PeerId, std::deque<Clock::time_point>> history_;
};

// The host's check of an ask between two people of its call; the refusal's sentence.
std::optional<std::string> check_host_ask(const HostedCall& call, PeerId asker, PeerId target, AskFor what);

engine::EngineResult<void> ask_person(engine::Engine& engine, PeerId target, AskFor what);
engine::EngineResult<void> answer_ask(engine::Engine& engine, PeerId asker, AskFor what, bool yes);

} // namespace wyvel::pair
