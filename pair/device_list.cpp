#include "pair/device_list.hpp"

#include "pair/camera/camera_library.hpp"

namespace wyvel::pair_helper {

DevicesListing read_devices() {
    DevicesListing listing;
    if (auto recording = read_recording_devices()) listing.microphones = list_microphones(*recording);
    listing.cameras = list_cameras();
    return listing;
}

Devices devices_report(const DevicesListing& listing) {
    return build_devices_report(listing.microphones, listing.cameras);
}

} // namespace wyvel::pair_helper
