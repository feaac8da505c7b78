#pragma once
// The call's cameras: this side's camera on every peer connection, tuned to the width each
// partner shows it at, and the asks that tell the partners how wide this side shows theirs.

#include "pair/camera/camera_thread.hpp"
#include "pair/camera/camera_tiers.hpp"
#include "pair/helper_messages.hpp"
#include "pair/peers/peer_connection.hpp"

#include <memory>
#include <optional>

namespace wyvel::pair_helper {

struct Call;

struct CallCamera {
    std::unique_ptr<CameraHandle> own;
    std::optional<Device> choice;
    std::shared_ptr<ScreenFeed> feed = std::make_shared<ScreenFeed>();
    CameraAsks asks;
    std::optional<std::vector<Device>> listed;  // the cameras of the last device list
};

void set_camera(Call& call, bool on);
void set_camera_layout(Call& call, CameraLayout layout, bool hide_own);
// The camera and sound tracks of a new peer connection, sending what this side has on.
Status attach_call_media(Call& call, PeerId peer, PeerConnection& connection);
// Every 150 ms: the settled width asks, each on its partner's "camera" channel.
void send_camera_asks(Call& call);
void camera_asked(Call& call, PeerId peer, std::uint32_t width);
void choose_camera(Call& call, const std::optional<Device>& camera);
// A device list that again holds the chosen camera restarts a running camera on it.
void cameras_listed(Call& call, const std::vector<Device>& cameras);
void stop_cameras(Call& call);

} // namespace wyvel::pair_helper
