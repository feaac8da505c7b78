#include "cli/clock_text.hpp"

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

} // namespace wyvel::cli
