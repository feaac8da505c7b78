#include "pair/call.hpp"

#include "core/base/log.hpp"

namespace wyvel::pair_helper {

namespace {
constexpr std::string_view log_target = "wyvel_pair::call";
}

Call make_call(const to_helper::Start& start, ReportSender reports, WindowProxy window, std::function<void(CallEvent)> events) {
    Call call;
    call.reports = std::move(reports);
    call.window = std::move(window);
    call.events = std::move(events);
    call.role = start.role;
    call.you = start.you;
    call.people = start.peers;
    call.ice_servers = start.ice_servers;
    call.privacy = start.privacy;
    call.muted = start.muted;
    call.protected_apps = start.protected_apps;
    call.host_sharing = start.host_sharing;
    call.share.seq = start.share_seq;
    call.audio.microphone_choice = start.microphone;
    call.camera.choice = start.camera;
    {
        std::lock_guard hold(call.hiding->lock);
        call.hiding->hidden_apps = start.hidden_apps;
        call.hiding->hide_own = start.hide_wyvel;
    }
    return call;
}

void send_signal(Call& call, Signal signal) { call.reports.send(from_helper::PeerSignal{std::move(signal)}); }

std::string peer_name(const Call& call, PeerId peer) {
    for (const auto& [id, name] : call.people)
        if (id == peer) return name;
    return peer == 0 ? "Host" : "Guest " + std::to_string(peer);
}

void notify_user(Call& call, std::string text) { call.reports.send(from_helper::Notice{std::move(text)}); }

void show_notice(Call& call, std::string text) {
    const auto now = Clock::now();
    if (call.last_notice && call.last_notice->first == text && now - call.last_notice->second < std::chrono::seconds(10)) return;
    call.last_notice = {text, now};
    notify_user(call, std::move(text));
}

std::optional<SharedArea> shared_area(const Call& call) {
    std::lock_guard hold(call.capture_status->lock);
    return call.capture_status->area;
}

Result<PeerConnectionHandle> make_peer_connection(Call& call, PeerId peer) {
    PeerConnectionSetup setup;
    setup.peer = peer;
    setup.serial = call.next_serial++;
    setup.ice_servers = call.ice_servers;
    setup.privacy = call.privacy;
    setup.report = call.events;
    setup.window = call.window;
    setup.microphone = call.audio.microphone;
    setup.speakers = call.audio.speakers;
    setup.camera = call.camera.feed;
    setup.partner_name = peer_name(call, peer);
    return new_peer_connection(std::move(setup));
}

void report_link(Call& call, PeerId peer, PairLinkState link) {
    auto found = call.peers.find(peer);
    if (found != call.peers.end()) {
        if (found->second.link == link) return;
        found->second.link = link;
    }
    call.reports.send(from_helper::Link{peer, link});
    // A frozen picture would pass for the partner's screen; the viewer opens again with the next one.
    if (link == PairLinkState::failed && call.viewing == peer) {
        call.window.post(window_command::CloseViewer{peer});
        call.viewing.reset();
    }
}

PeerSession& install_session(Call& call, PeerId peer, PeerConnectionHandle connection, bool restarts_ice) {
    remove_session(call, peer);
    auto& session = call.peers[peer];
    session.connection = std::move(connection);
    session.restarts_ice = restarts_ice;
    report_link(call, peer, PairLinkState::connecting);
    return session;
}

void remove_session(Call& call, PeerId peer) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end()) return;
    close_peer_connection(*found->second.connection);
    call.peers.erase(found);
}

void greet_peer(Call& call, PeerId peer) {
    call.greeted[peer] = Clock::now();
    send_signal(call, signal::Commit{call.you, peer, std::nullopt});
}

bool is_sharing(const Call& call) {
    if (call.sharer) return *call.sharer == call.you;
    return call.role == Role::host && call.host_sharing;
}

void start_capture(Call& call, std::optional<Source> source) {
    if (call.share.stop) call.share.stop->store(true);
    call.share.generation += 1;
    call.share.running = false;
    call.share.one_window = source && source->kind == api::pair::SourceKind::window;
    {
        // What the last capture learnt doesn't hold for the next one.
        std::lock_guard hold(call.capture_status->lock);
        call.capture_status->area.reset();
        call.capture_status->windows.reset();
    }
    CaptureStart start;
    start.generation = call.share.generation;
    start.source = std::move(source);
    start.feed = call.screen;
    start.hiding = call.hiding;
    start.status = call.capture_status;
    start.report = call.events;
    call.share.stop = start_capture_thread(std::move(start));
}

void stop_capture(Call& call) {
    if (call.share.stop) call.share.stop->store(true);
    call.share.stop.reset();
    call.share.generation += 1;
    call.share.running = false;
    call.reports.send(from_helper::Sharing{false, call.share.seq});
}

namespace {

// Starts or stops the capture when whether this side shares has changed.
bool recompute_sharing(Call& call, bool was) {
    const bool now = is_sharing(call);
    if (now == was) return false;
    if (now) start_capture(call, std::nullopt);
    else stop_capture(call);
    return true;
}

} // namespace

void set_sharing(Call& call, bool on, std::uint32_t seq) {
    call.share.seq = seq;
    const bool was = is_sharing(call);
    call.host_sharing = on;
    if (recompute_sharing(call, was)) log::info(log_target, "host shares the screen", {{"on", on}});
}

void set_sharer(Call& call, std::optional<PeerId> sharer, bool screen) {
    const bool was = is_sharing(call);
    if (call.role == Role::guest) call.host_sharing = screen;
    call.sharer = sharer;
    if (recompute_sharing(call, was)) {
        log::info(log_target, "sharer", {{"sharer", sharer ? std::to_string(*sharer) : std::string("none")}});
        call.drawing = false;
    }
}

void capture_answered(Call& call, const call_event::CaptureAnswer& answer) {
    if (answer.generation != call.share.generation) return;
    if (!answer.running && call.share.stop) {
        log::info(log_target, "the capture stopped by itself");
        call.share.stop.reset();
        if (call.role == Role::host && !call.sharer) call.host_sharing = false;
    }
    call.share.running = answer.running;
    call.reports.send(from_helper::Sharing{answer.running, call.share.seq});
}

void end_call(Call& call) {
    if (call.share.stop) call.share.stop->store(true);
    stop_audio(call);
    stop_cameras(call);
    for (auto& [peer, probe] : call.probes) close_peer_connection(*probe.connection);
    call.probes.clear();
    for (auto& [peer, session] : call.peers) close_peer_connection(*session.connection);
    call.peers.clear();
    if (call.viewing) call.window.post(window_command::CloseViewer{*call.viewing});
}

} // namespace wyvel::pair_helper
