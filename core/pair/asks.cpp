#include "core/pair/asks.hpp"

#include "core/engine/operations.hpp"
#include "core/pair/camera_and_mic.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/shared/control.hpp"
#include "core/pair/pair_state.hpp"

namespace wyvel::pair {

namespace {

using engine::EngineError;
using namespace std::chrono_literals;

constexpr auto pending_for = 60s;
constexpr auto declined_for = 30s;
constexpr std::size_t asks_per_minute = 6;

bool has_person(const std::vector<Person>& people, PeerId id) {
    return std::ranges::find(people, id, &Person::id) != people.end();
}

} // namespace

std::string_view ask_notice_text(AskFor what) {
    switch (what) {
    case AskFor::mic: return "asks you to unmute.";
    case AskFor::camera: return "asks you to turn on your camera.";
    case AskFor::screen: return "asks you to share your screen.";
    case AskFor::control: return "asks for control of your screen.";
    }
    return {};
}

std::string_view ask_refusal_text(AskRefusal refusal) {
    switch (refusal) {
    case AskRefusal::self: return "You can't ask yourself.";
    case AskRefusal::pending: return "You already asked. They can answer for a minute.";
    case AskRefusal::declined: return "They said not now. Ask again in a little while.";
    case AskRefusal::too_many: return "That's a lot of asks. Wait a minute, then ask again.";
    }
    return {};
}

void AskLimits::prune(Clock::time_point now) {
    std::erase_if(pending_, [&](const auto& entry) { return now - entry.second >= pending_for; });
    std::erase_if(declined_, [&](const auto& entry) { return now - entry.second >= declined_for; });
    for (auto& [asker, times] : history_)
        while (!times.empty() && now - times.front() >= pending_for) times.pop_front();
}

std::optional<AskRefusal> AskLimits::try_ask(PeerId asker, PeerId asked, AskFor what, Clock::time_point now) {
    if (asker == asked) return AskRefusal::self;
    prune(now);
    const Key key{asker, asked, what};
    if (pending_.contains(key)) return AskRefusal::pending;
    if (declined_.contains(key)) return AskRefusal::declined;
    auto& times = history_[asker];
    if (times.size() >= asks_per_minute) return AskRefusal::too_many;
    times.push_back(now);
    pending_[key] = now;
    return std::nullopt;
}

bool AskLimits::settle(PeerId asker, PeerId asked, AskFor what, bool yes, Clock::time_point now) {
    prune(now);
    const Key key{asker, asked, what};
    if (pending_.erase(key) == 0) return false;
    if (!yes) declined_[key] = now;
    return true;
}

void AskLimits::forget(PeerId asked, AskFor what) {
    std::erase_if(pending_, [&](const auto& entry) {
        return std::get<1>(entry.first) == asked && std::get<2>(entry.first) == what;
    });
}

bool AskLimits::is_pending(PeerId asker, PeerId asked, AskFor what, Clock::time_point now) const {
    auto found = pending_.find({asker, asked, what});
    return found != pending_.end() && now - found->second < pending_for;
}

std::vector<std::pair<std::tuple<PeerId, PeerId, AskFor>, AskLimits::Clock::time_point>> AskLimits::pending() const {
    std::vector<std::pair<Key, Clock::time_point>> out;
    for (const auto& [key, at] : pending_) out.emplace_back(key, at + pending_for);
    return out;
}

std::optional<std::string> check_host_ask(const HostedCall& call, PeerId asker, PeerId target, AskFor what) {
    const auto& people = call.session.people;
    if ((target != 0 && !has_person(people, target)) || (asker != 0 && !has_person(people, asker)))
        return "They aren't in the call.";
    if (call.away.contains(target)) return "Their connection dropped. Ask once they're back.";
    if ((what == AskFor::screen || what == AskFor::control) &&
        (call.browsers.contains(target) || call.browsers.contains(asker)))
        return std::string(browser_guest_text);
    const bool muted = target == 0 ? call.muted_host : call.muted.contains(target);
    const bool camera = target == 0 ? call.camera : call.cameras.contains(target);
    std::optional<PeerId> sharing;
    if (call.host_sharing && call.sharing && !call.sharer) sharing = 0;
    else if (call.sharer) sharing = call.sharer;
    switch (what) {
    case AskFor::mic:
        if (!muted) return "Their microphone is already on.";
        break;
    case AskFor::camera:
        if (camera) return "Their camera is already on.";
        break;
    case AskFor::screen:
        if (sharing == target) return "They're already sharing.";
        break;
    case AskFor::control:
        if (sharing != target) return "Control is asked of whoever shares their screen.";
        if (call.session.control == asker) return "You already have control.";
        break;
    }
    return std::nullopt;
}

engine::EngineResult<void> ask_person(engine::Engine& engine, PeerId target, AskFor what) {
    const auto now = AskLimits::Clock::now();
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (state.hosted) {
            auto& call = *state.hosted;
            if (auto refused = check_host_ask(call, 0, target, what))
                return std::unexpected(EngineError::invalid(*refused));
            if (auto refused = call.asks.try_ask(0, target, what, now))
                return std::unexpected(EngineError::invalid(std::string(ask_refusal_text(*refused))));
            if (auto link = call.peer_links.find(target); link != call.peer_links.end())
                link->second->send(signal::Ask{0, target, what});
        } else {
            if (!state.joined) return std::unexpected(no_call_error());
            auto& call = *state.joined;
            if (!call.you || call.state != "in")
                return std::unexpected(EngineError::invalid("You can ask once you're in the call."));
            if (!has_person(call.people, target)) return std::unexpected(EngineError::invalid("They aren't in the call."));
            if (!call.uplink)
                return std::unexpected(EngineError::invalid("Not connected to the host right now. Try again in a moment."));
            if (auto refused = call.asks.try_ask(*call.you, target, what, now))
                return std::unexpected(EngineError::invalid(std::string(ask_refusal_text(*refused))));
            (*call.uplink)->send(signal::Ask{*call.you, target, what});
        }
    }
    engine::emit_state_changed(engine);
    return {};
}

namespace {

bool ask_is_pending(const engine::Engine& engine, PeerId asker, AskFor what) {
    std::lock_guard hold(pair_of(engine)->lock);
    const auto& state = *pair_of(engine);
    const auto now = AskLimits::Clock::now();
    if (state.hosted) return state.hosted->asks.is_pending(asker, 0, what, now);
    return state.joined && state.joined->you && state.joined->asks.is_pending(asker, *state.joined->you, what, now);
}

// Doing what was asked, with the operation its own route uses.
engine::EngineResult<void> grant(engine::Engine& engine, PeerId asker, AskFor what) {
    switch (what) {
    case AskFor::control: return give_control(engine, asker);
    case AskFor::screen: {
        bool hosting = false;
        {
            std::lock_guard hold(pair_of(engine)->lock);
            hosting = pair_of(engine)->hosted.has_value();
        }
        // A guest's yes is only passed on: the host decides who shares.
        if (hosting) return set_host_sharing(engine, true);
        return {};
    }
    case AskFor::mic: return set_muted(engine, false);
    case AskFor::camera: return set_camera(engine, true);
    }
    return {};
}

} // namespace

engine::EngineResult<void> answer_ask(engine::Engine& engine, PeerId asker, AskFor what, bool yes) {
    if (!ask_is_pending(engine, asker, what))
        return std::unexpected(EngineError::invalid("That ask has run out. They can ask again."));
    if (yes) {
        if (auto granted = grant(engine, asker, what); !granted) return granted;
    }
    const auto now = AskLimits::Clock::now();
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        AskLimits* limits = nullptr;
        PeerId own = 0;
        if (state.hosted) {
            limits = &state.hosted->asks;
        } else if (state.joined && state.joined->you) {
            limits = &state.joined->asks;
            own = *state.joined->you;
        } else {
            return std::unexpected(no_call_error());
        }
        if (!limits->settle(asker, own, what, yes, now) && !yes)
            return std::unexpected(EngineError::invalid("That ask has run out. They can ask again."));
        const signal::AskAnswer answer{own, asker, what, yes};
        if (state.hosted) {
            if (auto link = state.hosted->peer_links.find(asker); link != state.hosted->peer_links.end())
                link->second->send(answer);
        } else if (state.joined->uplink) {
            (*state.joined->uplink)->send(answer);
        }
    }
    engine::emit_state_changed(engine);
    return {};
}

} // namespace wyvel::pair
