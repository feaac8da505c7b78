#include "core/platform/x11/input_devices.hpp"

#include <X11/extensions/XInput2.h>

#include <cstring>

namespace wyvel::platform {

std::set<int> xtest_devices(Display* display) {
    std::set<int> out;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if ((devices[i].use == XISlavePointer || devices[i].use == XISlaveKeyboard) && devices[i].name &&
            std::strstr(devices[i].name, "XTEST"))
            out.insert(devices[i].deviceid);
    if (devices) XIFreeDeviceInfo(devices);
    return out;
}

} // namespace wyvel::platform
