#pragma once
// The capture devices this machine offers, for the app's device menus.

#include "pair/helper_messages.hpp"

namespace wyvel::pair_helper {

// Cameras are the V4L2 capture nodes, named by their driver's card name.
DevicesRecord list_devices();

} // namespace wyvel::pair_helper
