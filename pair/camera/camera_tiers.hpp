#pragma once
// How wide each partner shows this side's camera, in four tiers, and the asks that tell a partner
// which tier to send: a tier is asked for once it has held for 300 ms, so resizing doesn't flood.

#include "core/codec/json_codec.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

inline constexpr int camera_frame_rate = 15;
// What a partner that never asked is sent.
inline constexpr std::uint32_t default_camera_width = 640;

struct CameraTier {
    std::uint32_t width = 0;
    std::uint32_t bitrate = 0;  // bit/s
    double scale_down = 1.0;    // of the camera's 960 x 720
};

CameraTier camera_tier(std::uint32_t width);

struct CameraAsks {
    using Instant = std::chrono::steady_clock::time_point;
    std::map<std::uint8_t, std::uint32_t> sent;
    std::map<std::uint8_t, std::pair<std::uint32_t, Instant>> pending;
};

// The (peer, tier) asks due now, in the order of `wanted`.
std::vector<std::pair<std::uint8_t, std::uint32_t>> settle_camera_asks(
    CameraAsks& asks, const std::vector<std::pair<std::uint8_t, std::uint32_t>>& wanted, CameraAsks::Instant now);
void forget_camera_ask(CameraAsks& asks, std::uint8_t peer);

// What a partner sends on the "camera" channel: how wide it shows this side's camera.
struct Ask {
    std::uint32_t width = 0;
};
BOOST_DESCRIBE_STRUCT(Ask, (), (width))

std::string write_ask(std::uint32_t width);
// The tier asked for; nothing for anything but one whole ask of at most 4,096 bytes.
std::optional<std::uint32_t> read_camera_ask(std::string_view bytes);

} // namespace wyvel::pair_helper

namespace wyvel::codec {
template <>
struct Options<pair_helper::Ask> {
    static constexpr FieldOption fields[] = {{.member = "width", .required = true}};
};
} // namespace wyvel::codec
