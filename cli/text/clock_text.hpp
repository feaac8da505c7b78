#pragma once
// Times as the command line shows them.

#include <cstdint>
#include <string>

namespace wyvel::cli {

// "2026-01-02 03:04" for a time in milliseconds since the epoch, shifted by `offset_minutes`,
// never before 1970.
std::string minute_text(std::int64_t ms, std::int32_t offset_minutes = 0);

// A time into a recording: "07:05", from an hour on "1:02:09".
std::string offset_text(std::uint64_t ms);

} // namespace wyvel::cli
