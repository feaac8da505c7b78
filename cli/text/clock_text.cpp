#include "cli/text/clock_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace wyvel::cli {

std::string minute_text(std::int64_t ms, std::int32_t offset_minutes) {
    const std::int64_t shifted = std::max<std::int64_t>(ms + std::int64_t(offset_minutes) * 60'000, 0);
    const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(shifted));
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::minutes>(at - day));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", int(date.year()), unsigned(date.month()), unsigned(date.day()),
                       time.hours().count(), time.minutes().count());
}

std::string offset_text(std::uint64_t ms) {
    const std::uint64_t minutes = (ms / 1000 % 3600) / 60;
    const std::uint64_t seconds = ms / 1000 % 60;
    if (ms < 3'600'000) return fmt::format("{:02}:{:02}", minutes, seconds);
    return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, minutes, seconds);
}

} // namespace wyvel::cli
