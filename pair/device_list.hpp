#pragma once
// The capture devices this machine offers, for the app's device menus.

#include "pair/sound/microphones.hpp"

namespace wyvel::pair_helper {

// Blocks for the sound server's and the cameras' answers.
DevicesListing read_devices();
Devices devices_report(const DevicesListing& listing);

} // namespace wyvel::pair_helper
