#pragma once
// One message of the mail catcher's listing as clients see it; kept apart so the engine's record
// of caught mail needs no HTTP or JSON headers.

#include <boost/describe.hpp>

#include <cstdint>
#include <string>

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

} // namespace wyvel::services
