#pragma once
// Input that programs send through XTest comes from devices of its own, one keyboard and one
// pointer beside each master: their events are not the user's.

#include <X11/Xlib.h>

#include <set>

namespace wyvel::platform {

// The ids of the display's XTest devices, as XInput2 events name them in `sourceid`.
std::set<int> xtest_devices(Display* display);

} // namespace wyvel::platform
