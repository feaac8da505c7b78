#pragma once
// Frames out of a stack trace printed as one text (Python tracebacks, "at ..." lines of
// JavaScript and Java, Go goroutine dumps), and which files are library code.

#include "core/monitor/wire_records.hpp"

#include <string_view>
#include <vector>

namespace wyvel::monitor {

inline constexpr std::size_t stack_frame_limit = 60;

// At most 60 frames, in the order of their lines; lines of other forms give none.
std::vector<Frame> parse_stack_trace(std::string_view text);
// Keeps the first 60 frames and sets in_app on each.
void mark_app_frames(std::vector<Frame>& frames);
// Installed packages and runtime code; back slashes count as forward slashes.
bool is_library_path(std::string_view path);

} // namespace wyvel::monitor
