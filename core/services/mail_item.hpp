#pragma once
// The mail catcher's listing as clients see it; kept apart so the engine's record of caught mail
// needs no HTTP or JSON headers.

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::services {

struct MailItem {
    std::string id;
    std::string from;
    std::string to;
    std::string subject;
    std::string inbox;
    std::string received_at;
    bool read = true;
    std::string preview;
    std::uint32_t attachments = 0;

    bool operator==(const MailItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(MailItem, (), (id, from, to, subject, inbox, received_at, read, preview, attachments))

// The catcher's counts and the messages it listed, in its order.
struct MailList {
    std::uint64_t total = 0;
    std::uint64_t unread = 0;
    std::vector<MailItem> messages;

    bool operator==(const MailList&) const = default;
};
BOOST_DESCRIBE_STRUCT(MailList, (), (total, unread, messages))

} // namespace wyvel::services
