#include "pair/channel_messages.hpp"

#include "pair/call_marks.hpp"
#include "pair/guest_control.hpp"

namespace wyvel::pair_helper {

void handle_channel_message(Call& call, const call_event::ChannelMessage& message) {
    if (message.label == "input" || message.label == "input-move") relay_guest_input(call, message.peer, message.text);
    else if (message.label == "draw") receive_mark(call, message.peer, message.text);
}

} // namespace wyvel::pair_helper
