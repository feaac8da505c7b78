#include "core/pair/links/helper_link.hpp"

#include "core/base/log.hpp"
#include "core/config/pair_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/pair/camera_and_mic.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/shared/control.hpp"
#include "core/pair/hosting.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/shared/shared_windows.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace wyvel::pair {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view log_target = "wyvel::pair";
// The helper is local and reads promptly; the bound only stops a stuck one from growing the daemon.
constexpr std::size_t helper_queue_bytes = 16 * 1024 * 1024;

using api::pair::Role;

std::string_view role_text(Role role) { return role == Role::host ? "Host" : "Guest"; }

to_helper::Start start_command(Role role, PeerId you, const std::vector<Person>& people,
                               const std::vector<IceServer>& ice, bool muted, bool host_sharing, std::uint32_t share_seq,
                               const config::PairSettings& settings) {
    to_helper::Start start;
    start.role = role;
    start.you = you;
    for (const auto& person : people) start.peers.emplace_back(person.id, person.name);
    start.ice_servers = ice;
    start.privacy = {settings.hide_local_address, settings.relay_every_call};
    start.protected_apps = settings.protected_apps;
    start.muted = muted;
    start.hidden_apps = settings.hidden_apps;
    start.hide_wyvel = settings.hide_wyvel;
    start.host_sharing = host_sharing;
    start.share_seq = share_seq;
    start.microphone = settings.microphone;
    start.camera = settings.camera;
    start.camera_layout = settings.camera_layout;
    start.hide_own_camera = settings.hide_own_camera;
    return start;
}

// The catch-up after `start`: control, the sharer, the camera and the windows shown or hidden by hand.
void catch_up(std::optional<PeerId> control, PeerId control_of, std::optional<PeerId> sharer, bool host_sharing, bool camera,
              const WindowOverrides& windows, LinkQueue& link) {
    if (control) link.send_command(control_command(control, control_of));
    if (sharer) link.send_command(to_helper::Sharer{sharer, host_sharing});
    if (camera) link.send_command(to_helper::Camera{true});
    if (windows.size() > 0) link.send_command(window_overrides_command(windows));
}

// Registers the connection in the call this machine holds and queues its catch-up; none when
// there is no call, after `end` is queued.
std::optional<Role> register_helper(engine::Engine& engine, const LinkSender& link) {
    const auto settings = engine::pair_snapshot(engine);
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    if (state.hosted) {
        auto& call = *state.hosted;
        call.helper = link;
        link->send_command(start_command(Role::host, 0, call.session.people, call.ice_servers, call.muted_host,
                                         call.host_sharing, call.share_sequence, settings));
        catch_up(call.session.control, call.session.control_of, call.sharer, call.host_sharing, call.camera, call.windows,
                 *link);
        return Role::host;
    }
    if (state.joined) {
        auto& call = *state.joined;
        call.helper = link;
        const bool again = std::exchange(call.helper_seen, true);
        if (again && call.state == "in" && call.you && call.uplink) {
            // The new helper starts its media afresh: every peer drops the old connection.
            call.held.clear();
            for (const auto& person : call.people)
                if (person.id != *call.you) (*call.uplink)->send(signal::Recall{*call.you, person.id});
        }
        if (call.state == "in") {
            link->send_command(guest_start(call, settings));
            while (!call.held.empty()) {
                link->send_command(to_helper::PeerSignal{call.held.front()});
                call.held.pop_front();
            }
            catch_up(call.control, call.control_of, call.sharer, call.host_sharing, call.camera, call.windows, *link);
        }
        return Role::guest;
    }
    send_helper_end(link);
    return std::nullopt;
}

asio::awaitable<void> leave_call(std::shared_ptr<engine::Engine> engine) { co_await end_pair_call(engine); }

// A media connection made again with another certificate never keeps control across it.
void renew_certificate(HostedCall& call, const from_helper::Connected& report) {
    auto [stored, fresh] = call.certificates.try_emplace(report.peer, report.certificate);
    if (fresh || stored->second == report.certificate) return;
    stored->second = report.certificate;
    const auto& session = call.session;
    if (!session.control || (*session.control != report.peer && session.control_of != report.peer)) return;
    log::info(log_target, "pair control taken back: new connection", {{"peer", std::to_string(report.peer)}});
    end_control(call);
}

// The hint that the user talks while muted, at most every two minutes; whether it was raised.
bool raise_muted_hint(PairState& state, bool talking) {
    constexpr auto hint_gap = std::chrono::seconds(120);
    if (!talking || state.talking_muted) return false;
    const bool muted = state.hosted ? state.hosted->muted_host : state.joined && state.joined->muted;
    const auto now = std::chrono::steady_clock::now();
    if (!muted || (state.last_muted_hint && now - *state.last_muted_hint < hint_gap)) return false;
    state.talking_muted = true;
    state.last_muted_hint = now;
    return true;
}

// What the user hears when the media connection with a peer couldn't be made.
std::string failed_link_text(const PairState& state, Role role, PeerId peer) {
    std::string name = "them";
    if (role == Role::host && state.hosted) {
        if (const auto* person = state.hosted->session.person(peer)) name = person->name;
    } else if (role == Role::guest && state.joined) {
        if (auto person = std::ranges::find(state.joined->people, peer, &Person::id); person != state.joined->people.end())
            name = person->name;
    }
    if (!state.relay_key_id)
        return "Couldn't connect to " + name +
               " directly. One of your networks blocks direct calls. Add a TURN key in Settings › Sharing › Relay for "
               "pairing to relay calls through your Cloudflare account.";
    return "Couldn't connect to " + name + ", even through the relay. Check both networks allow calls, then try again.";
}

// A guest's helper negotiates media for this guest only: anything else it sends, or media in
// another person's name, would reach the host as if this daemon had said it.
void send_up_from_guest_helper(JoinedCall& call, const Signal& message) {
    if (!call.uplink || !call.you) return;
    with_media_negotiation(message, [&](const auto& m) {
        if (m.from == *call.you) (*call.uplink)->send(message);
    });
}

// A report of the helper: what its media does, and signals for the peers.
void handle_helper_message(std::shared_ptr<engine::Engine> engine, Role role, FromHelper report) {
    bool changed = false;
    bool leave = false;
    std::optional<std::string> notice;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& state = *pair_of(*engine);
        if (const auto* m = std::get_if<from_helper::PeerSignal>(&report)) {
            if (role == Role::host && state.hosted) relay_from_host_helper(*state.hosted, m->signal);
            else if (role == Role::guest && state.joined) send_up_from_guest_helper(*state.joined, m->signal);
            return;
        }
        if (const auto* m = std::get_if<from_helper::Link>(&report)) {
            if (role == Role::host && state.hosted) state.hosted->link_states[m->peer] = m->link;
            if (role == Role::guest && state.joined) state.joined->link_states[m->peer] = m->link;
            if (m->link == api::pair::PairLinkState::failed) notice = failed_link_text(state, role, m->peer);
            changed = true;
        } else if (const auto* m = std::get_if<from_helper::Speaking>(&report)) {
            // Voice activity repeats itself often; only a change is worth every client's reread.
            std::set<PeerId> speaking(m->peers.begin(), m->peers.end());
            auto* kept = role == Role::host && state.hosted   ? &state.hosted->speaking
                         : role == Role::guest && state.joined ? &state.joined->speaking
                                                               : nullptr;
            if (kept && *kept != speaking) {
                *kept = std::move(speaking);
                changed = true;
            }
        } else if (apply_helper_turn_report(state, role == Role::host, report)) {
            changed = true;
        } else if (const auto* m = std::get_if<from_helper::Picking>(&report)) {
            if (role == Role::host && state.hosted) state.hosted->picking = m->on;
            changed = true;
        } else if (const auto* m = std::get_if<from_helper::Connected>(&report)) {
            if (role == Role::host && state.hosted) renew_certificate(*state.hosted, *m);
            changed = role == Role::host;
        } else if (const auto* m = std::get_if<from_helper::TalkingMuted>(&report)) {
            changed = raise_muted_hint(state, m->on);
        } else if (auto windows = apply_window_report(state, report)) {
            changed = *windows;
        } else if (auto* m = std::get_if<from_helper::Devices>(&report)) {
            if (state.devices == m->devices) return;
            state.devices = std::move(m->devices);
            changed = true;
        } else if (std::holds_alternative<from_helper::CameraOff>(report)) {
            camera_stopped(state, role == Role::host);
            changed = true;
        } else if (std::holds_alternative<from_helper::Leave>(report)) {
            leave = true;
        }
    }
    if (auto* m = std::get_if<from_helper::Sources>(&report)) take_sources_report(*engine, std::move(m->list));
    if (auto* m = std::get_if<from_helper::Notice>(&report)) log_and_publish(*engine, std::move(m->text));
    if (notice) log_and_publish(*engine, std::move(*notice));
    if (leave)
        pair_of(*engine)->tasks.spawn(unstranded(supervisor_of(*engine)->executor()), leave_call(engine));
    if (changed) engine::emit_state_changed(*engine);
}

// Forgets what only a linked helper keeps true, when this connection is still the linked one.
void unregister_helper(engine::Engine& engine, const LinkSender& link) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    const bool hosted_link = state.hosted && state.hosted->helper;
    if ((hosted_link && state.hosted->helper == link) || (!hosted_link && state.joined && state.joined->helper == link))
        state.devices.reset();
    if (state.hosted && state.hosted->helper == link) {
        auto& call = *state.hosted;
        call.helper.reset();
        call.sharing = call.picking = call.picking_window = false;
        call.link_states.clear();
        call.speaking.clear();
        if (call.session.control) {
            call.session.control.reset();
            announce_control(call);
        }
    }
    if (state.joined && state.joined->helper == link) {
        auto& call = *state.joined;
        call.helper.reset();
        call.link_states.clear();
        call.speaking.clear();
        call.sharing = call.picking_window = false;
    }
}

asio::awaitable<void> read_reports(std::shared_ptr<engine::Engine> engine, api::WebSocketLink* socket, Role role) {
    while (auto text = co_await socket->read_text()) {
        auto report = api::pair::read_from_helper(*text);
        // Read whole or not at all: a report that doesn't read changes nothing.
        if (!report) {
            log::warn(log_target, "pair helper report dropped", {{"error", report.error().message()}});
            continue;
        }
        handle_helper_message(engine, role, std::move(*report));
    }
}

asio::awaitable<void> write_commands(api::WebSocketLink* socket, LinkSender link) {
    while (auto message = co_await link->next()) {
        if (!co_await socket->write_text(std::move(message->bytes))) {
            link->close();
            co_return;
        }
    }
    co_await socket->close();
}

} // namespace

ToHelper guest_start(const JoinedCall& call, const config::PairSettings& settings) {
    return start_command(Role::guest, call.you.value_or(1), call.people, call.ice_servers, call.muted,
                         call.host_sharing, 0, settings);
}

asio::awaitable<void> pair_helper_socket(std::shared_ptr<engine::Engine> engine, std::unique_ptr<api::WebSocketLink> socket) {
    auto link = std::make_shared<LinkQueue>(helper_queue_bytes);
    const auto role = register_helper(*engine, link);
    if (!role) {
        co_await write_commands(socket.get(), link);
        co_return;
    }
    log::info(log_target, "pair helper connected", {{"role", role_text(*role)}});
    engine::emit_state_changed(*engine);
    auto reader = [](std::shared_ptr<engine::Engine> engine, api::WebSocketLink* socket, Role role,
                     LinkSender link) -> asio::awaitable<void> {
        co_await read_reports(engine, socket, role);
        log::info(log_target, "pair helper disconnected", {{"role", role_text(role)}});
        unregister_helper(*engine, link);
        link->finish();
        engine::emit_state_changed(*engine);
    };
    co_await (reader(engine, socket.get(), *role, link) && write_commands(socket.get(), link));
}

void send_to_pair_helper(engine::Engine& engine, const ToHelper& command) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    if (state.hosted) {
        if (state.hosted->helper) (*state.hosted->helper)->send_command(command);
    } else if (state.joined && state.joined->helper) {
        (*state.joined->helper)->send_command(command);
    }
}

} // namespace wyvel::pair
