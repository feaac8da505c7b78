#pragma once
// Which caught message a mail command means, and the web links a message holds.

#include "core/api/records/mail_records.hpp"
#include "core/api/records/mail_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

struct MailFilters {
    std::optional<std::string> to = {};       // part of a recipient, any letter case
    std::optional<std::string> subject = {};  // part of the subject, any letter case
    std::optional<std::string> site = {};     // the inbox, compared in its slug form
};

// Lower case, ASCII letters and digits kept, every other run one "-", none at the ends.
std::string match_slug(std::string_view text);

// `receivedAt` as an RFC 3339 date-time with an offset, in whole milliseconds since the epoch;
// nothing when it isn't one or lies before 1970.
std::optional<std::uint64_t> received_at_ms(const services::MailItem& message);
bool mail_filter_matches(const MailFilters& filters, const services::MailItem& message);
// The first message in the list's order (the daemon lists the newest first) that matches and
// isn't older than `since_ms`; a time that can't be read is never older.
std::optional<services::MailItem> find_matching_message(const std::vector<services::MailItem>& messages,
                                                        const MailFilters& filters, std::uint64_t since_ms);

bool is_http_link(std::string_view text);
// The distinct web links of the HTML's quoted href values, then those of the plain text.
std::vector<std::string> extract_mail_links(const services::MailMessage& message);
// Links containing `matching` (any letter case), then only the first when asked.
std::vector<std::string> filter_links(std::vector<std::string> links, const std::optional<std::string>& matching,
                                      bool first);

} // namespace wyvel::cli
