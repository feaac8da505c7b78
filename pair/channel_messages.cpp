#include "pair/channel_messages.hpp"

#include "core/base/log.hpp"
#include "pair/camera_tiers.hpp"
#include "pair/peer_records.hpp"

namespace wyvel::pair_helper {

namespace {
constexpr std::string_view log_target = "wyvel_pair::call";
}

void handle_channel_message(Call& call, const call_event::ChannelMessage& message) {
    const auto peer = static_cast<unsigned>(message.peer);
    if (message.label == "input" || message.label == "input-move") {
        auto input = read_guest_input(message.text);
        if (!input || call.control != message.peer || !is_sharing(call)) return;
        // Replaying it on this desktop comes with the input safety rules; until then it is only seen.
        log::debug(log_target, "guest input", {{"peer", peer}, {"input", write_input(*input)}});
    } else if (message.label == "camera") {
        if (auto width = read_camera_ask(message.text)) camera_asked(call, message.peer, *width);
    } else if (message.label == "draw") {
        auto mark = read_mark(message.text);
        if (!mark || !is_sharing(call)) return;
        log::debug(log_target, "mark", {{"peer", peer}, {"mark", write_mark(*mark)}});
    }
}

} // namespace wyvel::pair_helper
