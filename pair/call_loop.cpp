#include "pair/call_loop.hpp"

#include "core/base/log.hpp"
#include "pair/call.hpp"
#include "pair/call_events.hpp"
#include "pair/control/call_marks.hpp"
#include "pair/peers/channel_messages.hpp"
#include "pair/daemon_link.hpp"
#include "pair/peers/flow_report.hpp"
#include "pair/hiding/hidden_windows.hpp"
#include "pair/peers/link_watch.hpp"
#include "pair/control/guest_control.hpp"
#include "pair/media_library.hpp"
#include "pair/screen/monitors.hpp"
#include "pair/peers/negotiation.hpp"
#include "pair/hiding/window_survey.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::call";
// Commands, media reports and ticks between two turns of the loop; a call produces a few dozen.
constexpr std::size_t input_bound = 8192;

using Inputs = std::shared_ptr<BoundedQueue<LoopInput>>;

asio::awaitable<void> tick_every(Inputs inputs, Tick tick, std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        if (inputs->try_send(LoopInput{tick}) == TrySend::closed) co_return;
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The screen shown in the viewer: the sharer's, or the host's when the host shares.
std::optional<PeerId> screen_to_view(const Call& call) {
    if (is_sharing(call)) return std::nullopt;
    if (call.sharer) return call.sharer;
    if (call.role == Role::guest && call.host_sharing) return PeerId{0};
    return std::nullopt;
}

void open_viewer(Call& call, PeerId peer) {
    call.viewing = peer;
    call.window.post(window_command::OpenViewer{peer, peer_name(call, peer) + "'s screen", call.role == Role::guest});
}

void choose_view(Call& call) {
    const auto wanted = screen_to_view(call);
    if (call.viewing && call.viewing != wanted) {
        call.window.post(window_command::CloseViewer{*call.viewing});
        call.viewing.reset();
    }
}

void list_sources(Call& call) {
    auto reports = call.reports;
    std::vector<std::string> hidden_apps;
    {
        std::lock_guard hold(call.hiding->lock);
        hidden_apps = call.hiding->hidden_apps;
    }
    asio::post(blocking_pool(), [reports, hidden_apps] {
        auto sources = list_screens();
        auto windows = list_windows(hidden_apps);
        sources.insert(sources.end(), std::make_move_iterator(windows.begin()), std::make_move_iterator(windows.end()));
        reports.send(from_helper::Sources{std::move(sources)});
    });
}

// Serves one daemon command; false when it ends the call.
bool serve_command(Call& call, const ToHelper& command) {
    namespace t = to_helper;
    return std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, t::End>) {
                return false;
            } else if constexpr (std::is_same_v<T, t::PeerSignal>) {
                run_peer_negotiation(call, c.signal);
            } else if constexpr (std::is_same_v<T, t::Control>) {
                change_control(call, c.peer, 0);
            } else if constexpr (std::is_same_v<T, t::ControlOf>) {
                change_control(call, c.peer, c.of);
            } else if constexpr (std::is_same_v<T, t::Mute>) {
                set_muted(call, c.muted);
            } else if constexpr (std::is_same_v<T, t::Camera>) {
                set_camera(call, c.on);
            } else if constexpr (std::is_same_v<T, t::Cameras>) {
                set_camera_layout(call, c.layout, c.hide_own);
            } else if constexpr (std::is_same_v<T, t::Devices>) {
                call.audio.microphone_choice = c.microphone;
                call.audio.mic_failed.reset();
                switch_microphone(call);
                choose_camera(call, c.camera);
            } else if constexpr (std::is_same_v<T, t::Sharer>) {
                const bool was = is_sharing(call);
                const bool drew = call.drawing;
                set_sharer(call, c.peer, c.screen);
                if (was != is_sharing(call)) clear_marks(call);
                if (drew != call.drawing) call.window.post(window_command::DrawingMode{call.drawing});
                choose_view(call);
            } else if constexpr (std::is_same_v<T, t::Draw>) {
                call.drawing = c.on && !is_sharing(call);
                call.window.post(window_command::DrawingMode{call.drawing});
            } else if constexpr (std::is_same_v<T, t::ClearMarks>) {
                clear_marks(call);
            } else if constexpr (std::is_same_v<T, t::ListSources>) {
                list_sources(call);
            } else if constexpr (std::is_same_v<T, t::UseSource>) {
                if (is_sharing(call)) {
                    log::info(log_target, "change screen", {{"pick", c.source ? c.source->title : std::string("none")}});
                    call.shared_window.reset();
                    if (c.source && c.source->kind == api::pair::SourceKind::window) call.shared_window = c.source->id;
                    start_capture(call, c.source);
                    clear_marks(call);
                }
            } else if constexpr (std::is_same_v<T, t::Hidden>) {
                set_hidden_apps(call, c);
            } else if constexpr (std::is_same_v<T, t::Windows>) {
                set_window_overrides(call, c);
            } else if constexpr (std::is_same_v<T, t::SignallingBack>) {
                signalling_back(call, c.peer);
            } else if constexpr (std::is_same_v<T, t::PickWindow>) {
                pick_window(call, c.on);
            } else if constexpr (std::is_same_v<T, t::Share>) {
                const bool was = is_sharing(call);
                set_sharing(call, c.on, c.seq);
                if (was != is_sharing(call)) clear_marks(call);
                choose_view(call);
            }
            return true;
        },
        command);
}

PeerSession* current_session(Call& call, PeerId peer, std::uint64_t serial) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end() || connection_serial(*found->second.connection) != serial) return nullptr;
    return &found->second;
}

void serve_event(Call& call, const CallEvent& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, call_event::IceCandidate>) {
                send_local_candidate(call, e);
            } else if constexpr (std::is_same_v<T, call_event::PeerState>) {
                if (!current_session(call, e.peer, e.serial)) return;
                if (e.phase == call_event::LinkPhase::connected) ensure_audio_running(call);
                on_peer_state(call, e.peer, e.phase);
            } else if constexpr (std::is_same_v<T, call_event::ChannelMessage>) {
                if (current_session(call, e.peer, e.serial)) handle_channel_message(call, e);
            } else if constexpr (std::is_same_v<T, call_event::FirstPicture>) {
                if (current_session(call, e.peer, e.serial) && screen_to_view(call) == e.peer) open_viewer(call, e.peer);
            } else if constexpr (std::is_same_v<T, call_event::CaptureAnswer>) {
                capture_answered(call, e);
                if (!e.running && e.generation == call.share.generation) clear_marks(call);
            } else if constexpr (std::is_same_v<T, call_event::DevicesListed>) {
                if (e.listing) cameras_listed(call, e.listing->cameras);
                devices_listed(call, e.listing);
            }
        },
        event);
}

// webrtcbin can't restart ICE, so the side that offered rebuilds the connection from the greeting on.
void recover_peers(Call& call) {
    const auto now = Clock::now();
    std::vector<PeerId> rebuild;
    for (auto& [peer, session] : call.peers) {
        auto& recovery = call.recoveries[peer];
        switch (recovery_allows_restart(recovery, now, session.restarts_ice)) {
        case Verdict::wait: break;
        case Verdict::restart:
            recovery.note_restart_started(now);
            rebuild.push_back(peer);
            break;
        case Verdict::give_up:
            log::warn(log_target, "gave up on the connection", {{"peer", static_cast<unsigned>(peer)}});
            report_link(call, peer, PairLinkState::failed);
            break;
        }
    }
    for (auto peer : rebuild) {
        log::info(log_target, "rebuilding the connection", {{"peer", static_cast<unsigned>(peer)}});
        remove_session(call, peer);
        call.commitments.erase(peer);
        greet_peer(call, peer);
    }
}

void serve_window_event(Call& call, const WindowEvent& event) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, window_event::LeaveCall>) call.reports.send(from_helper::Leave{});
            else if constexpr (std::is_same_v<T, window_event::ChipPressed>) call.reports.send(from_helper::Window{e.id, e.shown, e.by_settings});
            else if constexpr (std::is_same_v<T, window_event::WindowPicked>) window_picked(call, e.id, e.outcome);
            else if constexpr (std::is_same_v<T, window_event::ViewerInput>) send_viewer_input(call, e.input);
            else send_drawing(call, e);
        },
        event);
}

// A partner still connecting half a minute after its session was made never will.
void fail_stuck_connections(Call& call) {
    const auto now = Clock::now();
    for (auto& [peer, session] : call.peers)
        if (session.link == PairLinkState::connecting && !session.connected_before && now - session.created > std::chrono::seconds(30))
            report_link(call, peer, PairLinkState::failed);
}

void report_flows(Call& call) {
    for (auto& [peer, session] : call.peers) {
        auto connection = session.connection;
        asio::post(blocking_pool(), [peer, connection] { log_media_flowing(peer, *connection, std::chrono::seconds(2)); });
    }
}

} // namespace

asio::awaitable<std::expected<void, client::ClientError>> run_pair_call(WindowProxy window) {
    auto inputs = std::make_shared<BoundedQueue<LoopInput>>(input_bound);
    auto link = co_await open_daemon_link([inputs](ToHelper command) { inputs->try_send(LoopInput{std::move(command)}); },
                                          [inputs] { inputs->close(); });
    if (!link) co_return std::unexpected(link.error());

    std::optional<to_helper::Start> start;
    while (!start) {
        auto input = co_await inputs->recv();
        if (!input) co_return std::expected<void, client::ClientError>{};
        if (auto* command = std::get_if<ToHelper>(&*input)) {
            if (auto* first = std::get_if<to_helper::Start>(command)) start = *first;
            else if (std::holds_alternative<to_helper::End>(*command)) {
                link->close();
                co_return std::expected<void, client::ClientError>{};
            }
        }
    }
    log::info(log_target, "pair call starting",
              {{"role", role_text(start->role)}, {"you", static_cast<unsigned>(start->you)}, {"peers", start->peers.size()}});
    if (auto media = start_media_library(); !media) {
        // Without GStreamer there is nothing this helper can send or show.
        log::error(log_target, "the call can't start", {{"error", media.error().message()}});
        link->send(from_helper::Notice{"Quenlo's pair helper can't start its media: " + media.error().message() + "."});
        link->close();
        co_return std::expected<void, client::ClientError>{};
    }
    auto call = make_call(*start, *link, window, [inputs](CallEvent event) { inputs->try_send(LoopInput{std::move(event)}); });
    window.post(window_command::SetReports{[inputs](WindowEvent event) { inputs->try_send(LoopInput{std::move(event)}); }});
    open_audio(call);
    set_camera_layout(call, start->camera_layout, start->hide_own_camera);
    list_devices(call);
    if (is_sharing(call)) start_capture(call, std::nullopt);
    if (call.role == Role::host)
        for (const auto& [peer, name] : start->peers)
            if (peer != call.you) greet_peer(call, peer);

    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, tick_every(inputs, Tick::fast, std::chrono::milliseconds(150)), asio::detached);
    asio::co_spawn(executor, tick_every(inputs, Tick::activity, std::chrono::milliseconds(250)), asio::detached);
    asio::co_spawn(executor, tick_every(inputs, Tick::stats, std::chrono::seconds(10)), asio::detached);

    while (auto input = co_await inputs->recv()) {
        bool going = true;
        std::visit(
            [&](const auto& in) {
                using T = std::decay_t<decltype(in)>;
                if constexpr (std::is_same_v<T, ToHelper>) {
                    going = serve_command(call, in);
                } else if constexpr (std::is_same_v<T, CallEvent>) {
                    serve_event(call, in);
                } else if constexpr (std::is_same_v<T, WindowEvent>) {
                    serve_window_event(call, in);
                } else if constexpr (std::is_same_v<T, Tick>) {
                    if (in == Tick::stats) report_flows(call);
                    else if (in == Tick::activity) poll_levels(call);
                    else if (in == Tick::fast) {
                        watch_links(call);
                        follow_marks_and_frame(call);
                        recover_peers(call);
                        refresh_hidden_windows(call);
                        watch_take_back(call);
                        fail_stuck_connections(call);
                        send_camera_asks(call);
                        list_devices_when_due(call);
                    }
                }
            },
            *input);
        if (!going) break;
    }
    inputs->close();
    end_call(call);
    call.reports.close();
    co_return std::expected<void, client::ClientError>{};
}

} // namespace wyvel::pair_helper
