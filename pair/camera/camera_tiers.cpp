#include "pair/camera/camera_tiers.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::pair_helper {

CameraTier camera_tier(std::uint32_t width) {
    if (width <= 320) return {320, 300000, 3.0};
    if (width <= 480) return {480, 600000, 2.0};
    if (width <= 640) return {640, 900000, 1.5};
    return {960, 1500000, 1.0};
}

std::vector<std::pair<std::uint8_t, std::uint32_t>> settle_camera_asks(
    CameraAsks& asks, const std::vector<std::pair<std::uint8_t, std::uint32_t>>& wanted, CameraAsks::Instant now) {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> due;
    for (const auto& [peer, width] : wanted) {
        const auto tier = camera_tier(width).width;
        if (auto sent = asks.sent.find(peer); sent != asks.sent.end() && sent->second == tier) {
            asks.pending.erase(peer);
            continue;
        }
        auto pending = asks.pending.find(peer);
        if (pending != asks.pending.end() && pending->second.first == tier) {
            if (now - pending->second.second >= std::chrono::milliseconds(300)) {
                asks.pending.erase(pending);
                asks.sent[peer] = tier;
                due.emplace_back(peer, tier);
            }
            continue;
        }
        asks.pending[peer] = {tier, now};
    }
    return due;
}

std::string write_ask(std::uint32_t width) { return codec::encode_json(Ask{width}).dump(); }

std::optional<std::uint32_t> read_camera_ask(std::string_view bytes) {
    if (bytes.size() > 4096) return std::nullopt;
    auto ask = codec::read_json<Ask>(bytes);
    if (!ask) return std::nullopt;
    return camera_tier(ask->width).width;
}

void forget_camera_ask(CameraAsks& asks, std::uint8_t peer) {
    asks.sent.erase(peer);
    asks.pending.erase(peer);
}

} // namespace wyvel::pair_helper
