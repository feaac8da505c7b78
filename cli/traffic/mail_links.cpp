#include "cli/traffic/mail_links.hpp"

#include "cli/text/terminal_text.hpp"
#include "core/base/text/unicode_case.hpp"
#include "core/base/utf8.hpp"
#include "core/base/text/host_names.hpp"


#include <algorithm>
#include <chrono>

namespace wyvel::cli {
namespace {

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return lower_unicode(text).find(lower_unicode(part)) != std::string::npos;
}

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Digits at `at`, exactly `count` of them.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<std::int64_t> rfc3339_ms(std::string_view text) {
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction_ms = 0;
    if (at < text.size() && text[at] == '.') {
        const std::size_t start = ++at;
        std::int64_t scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction_ms += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
        if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = (text[at] == '-' ? -1 : 1) * (*oh * 60 + *om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
    return seconds * 1000 + fraction_ms;
}

// A quoted href value with its three character references decoded.
std::string decode_href(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        if (value.substr(i).starts_with("&amp;")) {
            out += '&';
            i += 5;
        } else if (value.substr(i).starts_with("&#38;")) {
            out += '&';
            i += 5;
        } else if (value.substr(i).starts_with("&quot;")) {
            out += '"';
            i += 6;
        } else {
            out += value[i++];
        }
    }
    return out;
}

std::vector<std::string> html_links(std::string_view html) {
    std::vector<std::string> found;
    const std::string lowered = ascii_lower(html);
    std::size_t at = 0;
    for (;;) {
        const std::size_t href = lowered.find("href", at);
        if (href == std::string::npos) break;
        at = href + 4;
        if (href > 0 && is_word_byte(lowered[href - 1])) continue;
        std::size_t pos = at;
        while (pos < lowered.size() && is_ascii_space(lowered[pos])) ++pos;
        if (pos >= lowered.size() || lowered[pos] != '=') continue;
        ++pos;
        while (pos < lowered.size() && is_ascii_space(lowered[pos])) ++pos;
        if (pos >= lowered.size() || (lowered[pos] != '"' && lowered[pos] != '\'')) continue;
        const std::size_t close = lowered.find(lowered[pos], pos + 1);
        // An unclosed value swallows the rest, so nothing after it counts as markup.
        if (close == std::string::npos) break;
        found.push_back(decode_href(trim_unicode_space(html.substr(pos + 1, close - pos - 1))));
        at = close + 1;
    }
    return found;
}

bool ends_text_link(std::string_view text, std::size_t at) {
    const char c = text[at];
    return c == '"' || c == ')' || c == '<' || c == '>' || c == ']' || unicode_space_at(text, at) > 0;
}

std::vector<std::string> text_links(std::string_view text) {
    std::vector<std::string> found;
    const std::string lowered = ascii_lower(text);
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = lowered.find("http", at);
        if (start == std::string::npos) break;
        const std::string_view rest = std::string_view(lowered).substr(start);
        if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
            at = start + 4;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !ends_text_link(text, end)) ++end;
        std::string_view link = text.substr(start, end - start);
        while (!link.empty() && std::string_view(",.!':;?").find(link.back()) != std::string_view::npos) {
            link.remove_suffix(1);
        }
        if (is_http_link(link)) found.emplace_back(link);
        at = std::max(end, start + 4);
    }
    return found;
}

} // namespace

std::string match_slug(std::string_view text) { return host_label_from_name(lower_unicode(text)); }

std::optional<std::uint64_t> received_at_ms(const services::MailItem& message) {
    auto ms = rfc3339_ms(message.received_at);
    if (!ms || *ms < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*ms);
}

bool mail_filter_matches(const MailFilters& filters, const services::MailItem& message) {
    if (filters.to && !contains_ignoring_case(message.to, *filters.to)) return false;
    if (filters.subject && !contains_ignoring_case(message.subject, *filters.subject)) return false;
    if (filters.site && match_slug(message.inbox) != match_slug(*filters.site)) return false;
    return true;
}

std::optional<services::MailItem> find_matching_message(const std::vector<services::MailItem>& messages,
                                                        const MailFilters& filters, std::uint64_t since_ms) {
    for (const auto& message : messages) {
        auto at = received_at_ms(message);
        if (at && *at < since_ms) continue;
        if (mail_filter_matches(filters, message)) return message;
    }
    return std::nullopt;
}

bool is_http_link(std::string_view text) {
    const std::string lowered = ascii_lower(text.substr(0, 8));
    return (lowered.starts_with("http://") && text.size() > 7) || (lowered.starts_with("https://") && text.size() > 8);
}

std::vector<std::string> extract_mail_links(const services::MailMessage& message) {
    std::vector<std::string> links;
    auto keep = [&links](std::string link) {
        if (is_http_link(link) && std::ranges::find(links, link) == links.end()) links.push_back(std::move(link));
    };
    for (auto& link : html_links(message.html)) keep(std::move(link));
    for (auto& link : text_links(message.text)) keep(std::move(link));
    return links;
}

std::vector<std::string> filter_links(std::vector<std::string> links, const std::optional<std::string>& matching,
                                      bool first) {
    if (matching) {
        const std::string wanted = lower_unicode(*matching);
        std::erase_if(links, [&](const std::string& link) { return lower_unicode(link).find(wanted) == std::string::npos; });
    }
    if (first && links.size() > 1) links.resize(1);
    return links;
}

} // namespace wyvel::cli
