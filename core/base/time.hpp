#pragma once

#include <chrono>
#include <cstdint>

namespace wyvel {

// Milliseconds since 1970-01-01 UTC from the system clock: 0 for a clock before 1970, the
// largest int64 for one past its range. Every stored or sent millisecond time comes from here.
std::int64_t now_ms();

// The same rule for a given instant; lets tests reach the edges.
std::int64_t to_ms(std::chrono::system_clock::time_point at);

} // namespace wyvel
