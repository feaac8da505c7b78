#include "core/pair/links/helper_link.hpp"

#include "core/base/log.hpp"
#include "core/codec/json_codec.hpp"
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

#include <nlohmann/json.hpp>

namespace wyvel::pair {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Json = nlohmann::ordered_json;

constexpr std::string_view log_target = "wyvel::pair";
// The helper is local and reads promptly; the bound only stops a stuck one from growing the daemon.
constexpr std::size_t helper_queue_bytes = 16 * 1024 * 1024;

enum class Role { host, guest };

std::string_view role_text(Role role) { return role == Role::host ? "Host" : "Guest"; }

Json peers_json(const std::vector<Person>& people) {
    Json peers = Json::array();
    for (const auto& person : people) peers.push_back(Json::array({person.id, person.name}));
    return peers;
}

Json start_message(Role role, PeerId you, const std::vector<Person>& people, const std::vector<IceServer>& ice,
                   bool muted, bool host_sharing, std::uint32_t share_seq, const config::PairSettings& settings) {
    Json start = {{"t", "start"}, {"role", role == Role::host ? "host" : "guest"}, {"you", you}};
    start["peers"] = peers_json(people);
    start["iceServers"] = codec::encode_json(ice);
    start["privacy"] = {{"hideLocalAddress", settings.hide_local_address}, {"relayOnly", settings.relay_every_call}};
    start["protectedApps"] = settings.protected_apps;
    start["muted"] = muted;
    start["hiddenApps"] = settings.hidden_apps;
    start["hideWyvel"] = settings.hide_wyvel;
    start["hostSharing"] = host_sharing;
    start["shareSeq"] = share_seq;
    if (settings.microphone) start["microphone"] = codec::encode_json(*settings.microphone);
    if (settings.camera) start["camera"] = codec::encode_json(*settings.camera);
    start["cameraLayout"] = codec::encode_json(settings.camera_layout);
    start["hideOwnCamera"] = settings.hide_own_camera;
    return start;
}

// The catch-up after `start`: control, the sharer, the camera and the windows shown or hidden by hand.
void catch_up(std::optional<PeerId> control, PeerId control_of, std::optional<PeerId> sharer, bool host_sharing, bool camera,
              const WindowOverrides& windows, LinkQueue& link) {
    if (control) {
        Json command = {{"t", control_of != 0 ? "controlOf" : "control"}, {"peer", *control}};
        if (control_of != 0) command["of"] = control_of;
        link.send_text(command.dump());
    }
    if (sharer) link.send_text(Json{{"t", "sharer"}, {"peer", *sharer}, {"screen", host_sharing}}.dump());
    if (camera) link.send_text(Json{{"t", "camera"}, {"on", true}}.dump());
    if (windows.size() > 0) link.send_text(window_overrides_message(windows));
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
        link->send_text(start_message(Role::host, 0, call.session.people, call.ice_servers, call.muted_host,
                                      call.host_sharing, call.share_sequence, settings)
                            .dump());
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
            link->send_text(guest_start_text(call, settings));
            while (!call.held.empty()) {
                link->send_text(helper_signal_text(call.held.front()));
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
void renew_certificate(HostedCall& call, const Json& report) {
    const auto peer = report.value("peer", Json());
    const auto certificate = report.value("certificate", Json());
    if (!peer.is_number_unsigned() || peer.get<std::uint64_t>() > 255 || !certificate.is_string()) return;
    const auto id = peer.get<PeerId>();
    auto [stored, fresh] = call.certificates.try_emplace(id, certificate.get<std::string>());
    if (fresh || stored->second == certificate.get<std::string>()) return;
    stored->second = certificate.get<std::string>();
    const auto& session = call.session;
    if (!session.control || (*session.control != id && session.control_of != id)) return;
    log::info(log_target, "pair control taken back: new connection", {{"peer", std::to_string(id)}});
    end_control(call);
}

// The hint that the user talks while muted, at most every two minutes; whether it was raised.
bool raise_muted_hint(PairState& state, const Json& report) {
    constexpr auto hint_gap = std::chrono::seconds(120);
    const auto on = report.value("on", Json());
    if (!on.is_boolean() || !on.get<bool>() || state.talking_muted) return false;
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

// A report of the helper: what its media does, and signals for the peers.
void handle_helper_message(std::shared_ptr<engine::Engine> engine, Role role, const Json& report) {
    const std::string kind = report.value("t", "");
    bool changed = false;
    bool leave = false;
    std::optional<std::string> notice;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& state = *pair_of(*engine);
        if (kind == "signal" && report.contains("signal")) {
            auto message = read_signal(report["signal"].dump());
            if (!message) return;
            if (role == Role::host && state.hosted) relay_from_host_helper(*state.hosted, *message);
            else if (role == Role::guest && state.joined && state.joined->uplink) (*state.joined->uplink)->send(*message);
            return;
        }
        if (kind == "link" && report.contains("peer") && report["peer"].is_number_unsigned()) {
            auto link = codec::decode_json_value<api::pair::PairLinkState>(report.value("link", Json()));
            if (!link) return;
            const auto peer = report["peer"].get<unsigned>();
            if (peer > 255) return;
            const auto id = static_cast<PeerId>(peer);
            if (role == Role::host && state.hosted) state.hosted->link_states[id] = *link;
            if (role == Role::guest && state.joined) state.joined->link_states[id] = *link;
            if (*link == api::pair::PairLinkState::failed) notice = failed_link_text(state, role, id);
            changed = true;
        } else if (kind == "speaking" && report.contains("peers") && report["peers"].is_array()) {
            std::set<PeerId> speaking;
            for (const auto& peer : report["peers"]) {
                if (!peer.is_number_unsigned() || peer.get<std::uint64_t>() > 255) return;
                speaking.insert(peer.get<PeerId>());
            }
            if (role == Role::host && state.hosted) state.hosted->speaking = std::move(speaking);
            else if (role == Role::guest && state.joined) state.joined->speaking = std::move(speaking);
            changed = true;
        } else if (apply_helper_turn_report(state, role == Role::host, report)) {
            changed = true;
        } else if (kind == "picking" && report.contains("on") && report["on"].is_boolean()) {
            if (role == Role::host && state.hosted) state.hosted->picking = report["on"].get<bool>();
            changed = true;
        } else if (kind == "connected") {
            if (role == Role::host && state.hosted) renew_certificate(*state.hosted, report);
            changed = role == Role::host;
        } else if (kind == "talkingMuted") {
            changed = raise_muted_hint(state, report);
        } else if (auto windows = apply_window_report(state, report)) {
            changed = *windows;
        } else if (kind == "devices") {
            auto devices = codec::decode_json_value<api::pair::Devices>(report.value("devices", Json()));
            if (!devices || state.devices == *devices) return;
            state.devices = std::move(*devices);
            changed = true;
        } else if (kind == "cameraOff") {
            camera_stopped(state, role == Role::host);
            changed = true;
        } else if (kind == "leave") {
            leave = true;
        }
    }
    if (kind == "sources" && report.contains("list")) take_sources_report(*engine, report["list"]);
    if (kind == "notice" && report.contains("text") && report["text"].is_string())
        log_and_publish(*engine, report["text"].get<std::string>());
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
        auto report = Json::parse(*text, nullptr, false);
        if (!report.is_object()) continue;
        handle_helper_message(engine, role, report);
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

std::string guest_start_text(const JoinedCall& call, const config::PairSettings& settings) {
    return start_message(Role::guest, call.you.value_or(1), call.people, call.ice_servers, call.muted,
                         call.host_sharing, 0, settings)
        .dump();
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

void send_to_pair_helper(engine::Engine& engine, const std::string& text) {
    std::lock_guard hold(pair_of(engine)->lock);
    auto& state = *pair_of(engine);
    if (state.hosted) {
        if (state.hosted->helper) (*state.hosted->helper)->send_text(text);
    } else if (state.joined && state.joined->helper) {
        (*state.joined->helper)->send_text(text);
    }
}

} // namespace wyvel::pair
