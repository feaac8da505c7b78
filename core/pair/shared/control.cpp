#include "core/pair/shared/control.hpp"

#include "core/base/log.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"

namespace wyvel::pair {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "wyvel_core::engine::pair";
constexpr std::string_view unreachable_text = "Not connected to the host right now. Try again in a moment.";

std::unexpected<EngineError> refuse(std::string_view text) {
    return std::unexpected(EngineError::invalid(std::string(text)));
}

void helper_command(const std::optional<LinkSender>& helper, const ToHelper& command) {
    if (helper) (*helper)->send_command(command);
}

std::string person_name(const HostedCall& call, PeerId peer) {
    const auto* person = call.session.person(peer);
    return person ? person->name : std::string();
}

bool has_person(const std::vector<Person>& people, PeerId id) {
    return std::ranges::find(people, id, &Person::id) != people.end();
}

std::uint32_t next_share_sequence(std::uint32_t seq) { return seq == 0xffffffffu ? 1 : seq + 1; }

enum class GuestControl { given, taken_back, unchanged };

GuestControl apply_guest_control(HostedCall& call, PeerId owner, std::optional<PeerId> controller) {
    if (call.sharer != owner) return GuestControl::unchanged;
    auto& session = call.session;
    if (controller) {
        const PeerId x = *controller;
        if (x != 0 && (x == owner || !session.has_person(x))) return GuestControl::unchanged;
        if (call.browsers.contains(x) || call.away.contains(x)) return GuestControl::unchanged;
        if (session.ended) return GuestControl::unchanged;
        session.control = x;
        session.control_of = owner;
        announce_control(call);
        log::info(log_target, "pair control of a guest's screen given",
                  {{"owner", std::to_string(owner)}, {"peer", std::to_string(x)}});
        return GuestControl::given;
    }
    if (!session.control || session.control_of != owner) return GuestControl::unchanged;
    end_control(call);
    return GuestControl::taken_back;
}

} // namespace

void end_control(HostedCall& call) {
    call.session.control.reset();
    announce_control(call);
}

void announce_sharer(HostedCall& call) {
    call.drawing = false;
    call.marking.clear();
    const auto& session = call.session;
    if (session.control && session.control_of != 0 && call.sharer != session.control_of) end_control(call);
    if (call.sharer) reset_window_overrides(call.windows, call.picking_window, call.helper);
    send_to_peers(call, signal::Sharer{call.sharer, call.host_sharing});
    helper_command(call.helper, to_helper::Sharer{call.sharer, call.host_sharing});
}

bool apply_guest_turn_signal(HostedCall& call, PeerId sender, const Signal& message, std::optional<std::string>& notice) {
    if (const auto* m = std::get_if<signal::ControlOf>(&message)) {
        if (m->of != sender) return false;
        const auto answer = apply_guest_control(call, sender, m->peer);
        if (answer == GuestControl::given && m->peer == 0)
            notice = person_name(call, sender) + " gave you control of their screen.";
        return answer != GuestControl::unchanged;
    }
    if (is<signal::AskControl>(message)) {
        if (!call.asks_control.insert(sender).second) return false;
        notice = person_name(call, sender) + " asks for control.";
        return true;
    }
    if (const auto* m = std::get_if<signal::AskShare>(&message)) {
        if (!m->ask) {
            call.asks_share.erase(sender);
        } else if (call.sharer != sender && call.asks_share.insert(sender).second) {
            notice = person_name(call, sender) + " asks to share their screen.";
        }
        return true;
    }
    if (is<signal::StopShare>(message)) {
        if (call.sharer == sender) {
            call.sharer.reset();
            announce_sharer(call);
        }
        return true;
    }
    return false;
}

void apply_host_turn_signal(JoinedCall& call, const Signal& message) {
    if (const auto* m = std::get_if<signal::Control>(&message)) {
        call.control = m->peer;
        call.control_of = 0;
        helper_command(call.helper, to_helper::Control{m->peer});
    } else if (const auto* m = std::get_if<signal::ControlOf>(&message)) {
        const bool of_this_screen = call.you && m->of == *call.you;
        auto peer = m->peer;
        // Only the guest hands out control of its own screen; a claim it didn't make is undone.
        if (peer && of_this_screen && call.gave_control != peer) {
            log::warn(log_target, "pair control of this screen that wasn't given", {{"peer", std::to_string(*peer)}});
            if (call.uplink) (*call.uplink)->send(signal::ControlOf{std::nullopt, m->of});
            peer.reset();
        }
        if (!peer && of_this_screen) call.gave_control.reset();
        call.control = peer;
        call.control_of = m->of;
        helper_command(call.helper, to_helper::ControlOf{peer, m->of});
    } else if (const auto* m = std::get_if<signal::Sharer>(&message)) {
        call.host_sharing = m->screen;
        if (call.sharer != m->peer) {
            call.drawing = false;
            call.marking.clear();
        }
        call.sharer = m->peer;
        if (call.you && m->peer == call.you) {
            call.asked_share = false;
            call.no_screen = false;
        } else {
            call.sharing = false;
            call.gave_control.reset();
            reset_window_overrides(call.windows, call.picking_window, call.helper);
        }
        helper_command(call.helper, to_helper::Sharer{m->peer, m->screen});
    }
}

namespace {

// The guest giving (or taking back) control of the screen it shares.
EngineResult<void> give_screen_control(JoinedCall& call, std::optional<PeerId> controller) {
    if (!call.you) return std::unexpected(no_call_error());
    const PeerId you = *call.you;
    if (!controller) {
        call.gave_control.reset();
        if (call.control && call.control_of == you && call.uplink)
            (*call.uplink)->send(signal::ControlOf{std::nullopt, you});
        return {};
    }
    if (call.sharer != you || !call.sharing) return refuse("Share your screen first: control is of the screen you share.");
    if (*controller == you || !has_person(call.people, *controller)) return refuse("They aren't in the call.");
    if (!call.uplink) return refuse(unreachable_text);
    (*call.uplink)->send(signal::ControlOf{controller, you});
    call.gave_control = controller;
    return {};
}

} // namespace

EngineResult<void> give_control(engine::Engine& engine, PeerId person) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (!state.hosted) {
            if (!state.joined) return std::unexpected(no_call_error());
            return give_screen_control(*state.joined, person);
        }
        auto& call = *state.hosted;
        if (call.sharer)
            return refuse("Whoever shares their screen gives control of it. Share yours again to give control of it.");
        if (!call.helper || !call.sharing) return refuse("Share your screen first: a guest controls what they can see.");
        if (call.away.contains(person)) return refuse("Their connection dropped. Give them control once they're back.");
        if (call.browsers.contains(person)) return refuse(browser_guest_text);
        if (call.session.ended) return refuse("The call has ended.");
        if (person == 0 || !call.session.has_person(person)) return refuse("That person isn't in the call.");
        call.session.control = person;
        call.session.control_of = 0;
        call.asks_control.erase(person);
        announce_control(call);
    }
    log::info(log_target, "pair control given", {{"peer", std::to_string(person)}});
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> take_back_control(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (!state.hosted) {
            if (!state.joined) return std::unexpected(no_call_error());
            return give_screen_control(*state.joined, std::nullopt);
        }
        if (state.hosted->session.control) end_control(*state.hosted);
    }
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> ask_for_control(engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    if (state.hosted || !state.joined) return std::unexpected(no_call_error());
    auto& call = *state.joined;
    if (call.state != "in") return refuse("You can ask for control once you're in the call.");
    if (call.uplink) (*call.uplink)->send(signal::AskControl{});
    return {};
}

EngineResult<void> set_host_sharing(engine::Engine& engine, bool on) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (!state.hosted) return std::unexpected(no_call_error());
        auto& call = *state.hosted;
        if (on) {
            call.no_screen = false;
            if (call.sharer) {
                call.sharer.reset();
                announce_sharer(call);
            }
        } else if (call.session.control) {
            end_control(call);
        }
        if (call.host_sharing != on) {
            call.host_sharing = on;
            call.share_sequence = next_share_sequence(call.share_sequence);
            if (!on) call.picking = false;
            helper_command(call.helper, to_helper::Share{on, call.share_sequence});
            send_to_peers(call, signal::Sharer{call.sharer, call.host_sharing});
        }
    }
    log::info(log_target, "pair host shares their screen", {{"on", on ? "true" : "false"}});
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> let_person_share(engine::Engine& engine, PeerId person) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (!state.hosted) return std::unexpected(no_call_error());
        auto& call = *state.hosted;
        if (!call.session.has_person(person)) return refuse("They aren't in the call.");
        if (call.away.contains(person)) return refuse("Their connection dropped. Let them share once they're back.");
        if (call.browsers.contains(person)) return refuse(browser_guest_text);
        if (call.session.control) end_control(call);
        call.asks_share.erase(person);
        call.asks.forget(person, AskFor::screen);
        call.sharer = person;
        announce_sharer(call);
    }
    log::info(log_target, "pair guest shares their screen", {{"peer", std::to_string(person)}});
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> ask_to_share(engine::Engine& engine, bool ask) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (state.hosted || !state.joined) return std::unexpected(no_call_error());
        auto& call = *state.joined;
        if (call.state != "in" || !call.you) return refuse("You can ask to share once you're in the call.");
        if (!call.uplink) return refuse(unreachable_text);
        call.asked_share = ask;
        (*call.uplink)->send(signal::AskShare{ask});
    }
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> stop_own_share(engine::Engine& engine) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    if (state.hosted || !state.joined) return std::unexpected(no_call_error());
    auto& call = *state.joined;
    // The host clears the turn and announces it; this side follows that announcement.
    if (call.sharer && call.you && call.sharer == call.you && call.uplink) (*call.uplink)->send(signal::StopShare{});
    return {};
}

EngineResult<void> set_drawing(engine::Engine& engine, bool on) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        bool someone_else_shares = false;
        bool* drawing = nullptr;
        const std::optional<LinkSender>* helper = nullptr;
        if (state.hosted) {
            someone_else_shares = state.hosted->sharer.has_value();
            drawing = &state.hosted->drawing;
            helper = &state.hosted->helper;
        } else if (state.joined) {
            const auto& call = *state.joined;
            someone_else_shares = call.state == "in" && ((call.sharer && (!call.you || call.sharer != call.you)) ||
                                                        (!call.sharer && call.you));
            drawing = &state.joined->drawing;
            helper = &state.joined->helper;
        } else {
            return std::unexpected(no_call_error());
        }
        if (on && !someone_else_shares) return refuse("You can draw while someone else shares their screen.");
        *drawing = on;
        helper_command(*helper, to_helper::Draw{on});
    }
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> clear_marks(engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& state = *pair_of(engine);
        if (state.hosted) {
            state.hosted->marking.clear();
            helper_command(state.hosted->helper, to_helper::ClearMarks{});
        } else if (state.joined) {
            state.joined->marking.clear();
            helper_command(state.joined->helper, to_helper::ClearMarks{});
        } else {
            return std::unexpected(no_call_error());
        }
    }
    engine::emit_state_changed(engine);
    return {};
}

namespace {

// A share counter quoted by the helper answers the current switch, or any when it is 0.
bool answers_switch(std::uint32_t seq, std::uint32_t current) { return seq == 0 || seq == current; }

void host_stops_showing(HostedCall& call) {
    call.host_sharing = false;
    send_to_peers(call, signal::Sharer{call.sharer, false});
}

bool host_report(HostedCall& call, const FromHelper& report) {
    if (std::holds_alternative<from_helper::TookBack>(report)) {
        if (call.session.control && call.session.control_of == 0) end_control(call);
        return true;
    }
    if (const auto* m = std::get_if<from_helper::Sharing>(&report)) {
        call.sharing = m->on;
        if (m->on) call.no_screen = false;
        else call.picking_window = false;
        if (!m->on && !call.sharer && call.host_sharing && answers_switch(m->seq, call.share_sequence)) {
            host_stops_showing(call);
            if (call.session.control) end_control(call);
        }
        return true;
    }
    if (const auto* m = std::get_if<from_helper::NoScreen>(&report)) {
        if (!call.sharer && answers_switch(m->seq, call.share_sequence)) {
            call.picking = false;
            call.no_screen = true;
            host_stops_showing(call);
        }
        return true;
    }
    return false;
}

bool guest_report(JoinedCall& call, const FromHelper& report) {
    const bool own_turn = call.you && call.sharer == call.you;
    if (std::holds_alternative<from_helper::TookBack>(report)) {
        if (call.gave_control && call.you) {
            call.gave_control.reset();
            if (call.uplink) (*call.uplink)->send(signal::ControlOf{std::nullopt, *call.you});
        }
        return true;
    }
    const auto* sharing = std::get_if<from_helper::Sharing>(&report);
    const bool no_screen = std::holds_alternative<from_helper::NoScreen>(report);
    if (sharing || no_screen) {
        const bool on = sharing && sharing->on;
        call.sharing = on;
        if (on) {
            call.no_screen = false;
            return true;
        }
        call.picking_window = false;
        if (own_turn && call.uplink) (*call.uplink)->send(signal::StopShare{});
        if (own_turn && no_screen) call.no_screen = true;
        return true;
    }
    return false;
}

} // namespace

bool apply_helper_turn_report(PairState& state, bool host, const FromHelper& report) {
    if (const auto* m = std::get_if<from_helper::Marks>(&report)) {
        auto* marking = host && state.hosted ? &state.hosted->marking
                        : !host && state.joined ? &state.joined->marking
                                                : nullptr;
        if (!marking) return false;
        if (m->on) marking->insert(m->peer);
        else marking->erase(m->peer);
        return true;
    }
    if (host) return state.hosted && host_report(*state.hosted, report);
    return state.joined && guest_report(*state.joined, report);
}

} // namespace wyvel::pair
