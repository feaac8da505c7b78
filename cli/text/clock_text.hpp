#pragma once
// Times as the command line shows them.

#include <cstdint>
#include <string>

namespace wyvel::cli {

// "2025-03-07T14:05:09Z" for a time in milliseconds since the epoch; the milliseconds are dropped.
std::string format_utc_time(std::uint64_t ms);

// Its first 16 characters with a space for the "T": "2025-03-07 14:05".
std::string utc_minute_text(std::uint64_t ms);

// "2026-01-02 03:04" for a time in milliseconds since the epoch, shifted by `offset_minutes`,
// never before 1970 nor past the last millisecond the count holds.
std::string minute_text(std::uint64_t ms, std::int32_t offset_minutes = 0);

// A time into a recording: "07:05", from an hour on "1:02:09".
std::string offset_text(std::uint64_t ms);

} // namespace wyvel::cli
