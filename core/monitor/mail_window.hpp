#pragma once
// Which caught mails a request sent: those received from just before it began to a while after
// it ended.

#include "core/api/records/mail_records.hpp"

#include <cstdint>
#include <vector>

namespace wyvel::monitor {

// The mails whose receive time (RFC 3339 with its offset) lies in [from, to], milliseconds since
// the epoch, in their order; a time that doesn't read is never in it.
std::vector<services::MailItem> mails_in_window(const std::vector<services::MailItem>& mails, std::int64_t from, std::int64_t to);

} // namespace wyvel::monitor
