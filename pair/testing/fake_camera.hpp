#pragma once
// A camera for machines without one: one listed device that streams a synthetic YUYV picture
// (orange with a white bar that moves), at 30 pictures a second.

#include "pair/camera/camera_library.hpp"

namespace wyvel::pair_helper::testing {

inline constexpr const char* fake_camera_id = "/dev/video-test0";
inline constexpr const char* fake_camera_name = "Test Camera";

CameraLibrary fake_camera_library();

} // namespace wyvel::pair_helper::testing
