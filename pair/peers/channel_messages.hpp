#pragma once
// Messages a partner sends on the data channels, checked before anything uses them.

#include "pair/call.hpp"

namespace wyvel::pair_helper {

void handle_channel_message(Call& call, const call_event::ChannelMessage& message);

} // namespace wyvel::pair_helper
