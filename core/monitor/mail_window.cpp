#include "core/monitor/mail_window.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace wyvel::monitor {
namespace {

// Milliseconds since the epoch of an RFC 3339 date-time with its offset; none when it isn't one.
std::optional<std::int64_t> rfc3339_ms(std::string_view t) {
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
               minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    // Whole milliseconds of the fraction, the rest dropped: counted in digits, as a float would
    // make .035 into 34.
    std::int64_t fraction_ms = 0;
    if (at < t.size() && t[at] == '.') {
        std::size_t start = ++at;
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) {
            if (at - start < 3) fraction_ms = fraction_ms * 10 + (t[at] - '0');
        }
        if (at == start) return std::nullopt;
        for (std::size_t digits = std::min<std::size_t>(at - start, 3); digits < 3; ++digits) fraction_ms *= 10;
    }
    std::int64_t offset_min = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) {
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset_min = (*oh * 60 + *om) * (t[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Days from the civil date (proleptic Gregorian).
    const int y = *year - (*month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (*month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_min * 60;
    return seconds * 1000 + fraction_ms;
}

} // namespace

std::vector<services::MailItem> mails_in_window(const std::vector<services::MailItem>& mails, std::int64_t from, std::int64_t to) {
    std::vector<services::MailItem> out;
    for (const auto& mail : mails) {
        const auto at = rfc3339_ms(mail.received_at);
        if (!at) continue;
        const std::int64_t ms = std::max<std::int64_t>(*at, 0);
        if (from <= ms && ms <= to) out.push_back(mail);
    }
    return out;
}

} // namespace wyvel::monitor
