#include "pair/camera/call_camera.hpp"

#include "core/base/log.hpp"
#include "pair/call.hpp"

namespace wyvel::pair_helper {

namespace {
constexpr std::string_view log_target = "wyvel_pair::call";

void tune(PeerId peer, PeerConnection& connection, std::uint32_t width) {
    if (auto tuned = tune_camera_encoder(connection, width); !tuned)
        log::warn(log_target, "couldn't tune the camera's encoder", {{"peer", static_cast<unsigned>(peer)}, {"error", tuned.error().message()}});
}

bool camera_running(const CallCamera& camera) { return camera.own && !camera.own->done->load(); }

} // namespace

void set_camera(Call& call, bool on) {
    auto& camera = call.camera;
    if (camera.own) {
        const bool stopped = camera.own->done->load();
        if (on != stopped) return;
        if (!on) {
            camera.own.reset();
            remove_camera_tile(own_camera_key);
            call.window.post(window_command::RefreshCameras{});
        }
    } else if (!on) {
        return;
    }
    if (on) camera.own = start_camera_thread({camera.choice, call.reports, call.window, camera.feed, nullptr});
    for (auto& [peer, session] : call.peers) {
        if (!has_camera_sender(*session.connection)) continue;
        set_camera_sending(*session.connection, on);
        tune(peer, *session.connection, session.camera_width);
    }
    log::info(log_target, "camera", {{"on", on}});
}

void set_camera_layout(Call& call, CameraLayout layout, bool hide_own) {
    {
        auto& tiles = camera_tiles();
        std::lock_guard hold(tiles.lock);
        tiles.layout = layout;
        tiles.hide_own = hide_own;
    }
    call.window.post(window_command::RefreshCameras{});
}

Status attach_call_media(Call& call, PeerId peer, PeerConnection& connection) {
    if (auto attached = attach_camera(connection); !attached) return attached;
    if (auto attached = attach_sound(connection); !attached) return attached;
    set_camera_sending(connection, call.camera.own != nullptr);
    forget_camera_ask(call.camera.asks, peer);
    return {};
}

void send_camera_asks(Call& call) {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> wanted;
    {
        auto& tiles = camera_tiles();
        std::lock_guard hold(tiles.lock);
        wanted = tiles.wanted_widths;
    }
    for (const auto& [peer, width] : settle_camera_asks(call.camera.asks, wanted, std::chrono::steady_clock::now())) {
        auto found = call.peers.find(peer);
        if (found == call.peers.end() || !send_on_channel(*found->second.connection, "camera", write_ask(width))) {
            forget_camera_ask(call.camera.asks, peer);
            continue;
        }
        log::debug(log_target, "asked for a camera size", {{"peer", static_cast<unsigned>(peer)}, {"width", width}});
    }
}

void camera_asked(Call& call, PeerId peer, std::uint32_t width) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end()) return;
    found->second.camera_width = width;
    if (has_camera_sender(*found->second.connection)) tune(peer, *found->second.connection, width);
    log::info(log_target, "camera asked for", {{"peer", static_cast<unsigned>(peer)}, {"width", width}});
}

void choose_camera(Call& call, const std::optional<Device>& camera) {
    if (call.camera.choice == camera) return;
    call.camera.choice = camera;
    if (!camera_running(call.camera)) return;
    set_camera(call, false);
    set_camera(call, true);
}

void cameras_listed(Call& call, const std::vector<Device>& cameras) {
    auto& camera = call.camera;
    const auto before = std::exchange(camera.listed, cameras);
    if (!before || !camera.choice || !camera_running(camera)) return;
    if (find_device(cameras, camera.choice) && !find_device(*before, camera.choice)) {
        set_camera(call, false);
        set_camera(call, true);
    }
}

void stop_cameras(Call& call) {
    call.camera.own.reset();
    auto& tiles = camera_tiles();
    std::lock_guard hold(tiles.lock);
    tiles.tiles.clear();
}

} // namespace wyvel::pair_helper
