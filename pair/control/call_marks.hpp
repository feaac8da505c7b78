#pragma once
// Marks on the shared screen: drawn in this side's viewer and sent to the sharer, or received from
// partners, kept in the call's store and shown on this host's marks layer.

#include "pair/call.hpp"

namespace wyvel::pair_helper {

// Repaints the marks layer and tells the daemon whose marks appeared or went.
void publish_marks(Call& call);
void clear_marks(Call& call);
// A message from a partner's "draw" channel.
void receive_mark(Call& call, PeerId peer, std::string_view bytes);
// A piece of a stroke drawn in this side's viewer.
void send_drawing(Call& call, const window_event::Drawing& drawing);
// The tick's part: the sharing frame follows the shared area, and fading marks repaint.
void follow_marks_and_frame(Call& call);

} // namespace wyvel::pair_helper
