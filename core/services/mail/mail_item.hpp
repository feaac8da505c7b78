#pragma once
// The mail catcher's listing as clients see it; kept apart so the engine's record of caught mail
// needs no HTTP or JSON headers.

#include "core/codec/record_options.hpp"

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

template <>
struct wyvel::codec::Options<wyvel::services::MailItem> {
    static constexpr std::string_view name = "MailSummary";
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},          {.member = "from", .required = true},
        {.member = "to", .required = true},          {.member = "subject", .required = true},
        {.member = "inbox", .required = true},       {.member = "received_at", .required = true},
        {.member = "read", .required = true},        {.member = "preview", .required = true},
        {.member = "attachments", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::services::MailList> {
    static constexpr FieldOption fields[] = {
        {.member = "total", .required = true},
        {.member = "unread", .required = true},
        {.member = "messages", .required = true},
    };
};
