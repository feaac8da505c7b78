#include "cli/text/clock_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace wyvel::cli {
namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date `days` after 1970-01-01, for any year a millisecond count reaches:
// std::chrono's years end at 32767.
CivilDate civil_from_days(std::uint64_t days) {
    const std::uint64_t z = days + 719'468;
    const std::uint64_t era = z / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe + era * 400) + (month <= 2 ? 1 : 0), month, day};
}

} // namespace

std::string format_utc_time(std::uint64_t ms) {
    const auto date = civil_from_days(ms / 86'400'000);
    const std::uint64_t second = ms % 86'400'000 / 1000;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, second / 3600,
                       second % 3600 / 60, second % 60);
}

std::string utc_minute_text(std::uint64_t ms) {
    std::string text = format_utc_time(ms);
    std::replace(text.begin(), text.end(), 'T', ' ');
    text.resize(16);
    return text;
}

std::string minute_text(std::uint64_t ms, std::int32_t offset_minutes) {
    const std::uint64_t shift = static_cast<std::uint64_t>(std::abs(std::int64_t(offset_minutes))) * 60'000;
    const std::uint64_t shifted = offset_minutes < 0 ? (ms > shift ? ms - shift : 0)
                                                     : (ms > UINT64_MAX - shift ? UINT64_MAX : ms + shift);
    return utc_minute_text(shifted);
}

std::string offset_text(std::uint64_t ms) {
    const std::uint64_t minutes = (ms / 1000 % 3600) / 60;
    const std::uint64_t seconds = ms / 1000 % 60;
    if (ms < 3'600'000) return fmt::format("{:02}:{:02}", minutes, seconds);
    return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, minutes, seconds);
}

} // namespace wyvel::cli
