#include "pair/peers/channel_messages.hpp"

#include "core/base/log.hpp"
#include "pair/control/call_marks.hpp"
#include "pair/camera/camera_tiers.hpp"
#include "pair/control/guest_control.hpp"
#include "pair/peers/peer_records.hpp"

namespace wyvel::pair_helper {

void handle_channel_message(Call& call, const call_event::ChannelMessage& message) {
    if (message.label == "input" || message.label == "input-move") relay_guest_input(call, message.peer, message.text);
    else if (message.label == "draw") receive_mark(call, message.peer, message.text);
    else if (message.label == "camera") {
        if (auto width = read_camera_ask(message.text)) camera_asked(call, message.peer, *width);
    }
}

} // namespace wyvel::pair_helper
