#pragma once
// The mail catcher's listing and messages as clients see them; kept apart so the engine's record
// of caught mail needs no HTTP or JSON headers.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::services {

inline constexpr std::string_view mail_not_running_text = "Mail isn't running. Start it on the Services screen.";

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

// Name and value, in order.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct MailAttachment {
    std::string part_id;
    std::string name;
    std::string content_type;
    std::uint64_t size = 0;

    bool operator==(const MailAttachment&) const = default;
};
BOOST_DESCRIBE_STRUCT(MailAttachment, (), (part_id, name, content_type, size))

// One message in full: its entry of the listing, then what only the whole message has.
struct MailMessage {
    MailItem summary;
    std::string cc;
    std::string html;
    std::string text;
    HeaderPairs headers;  // by name; a name may repeat
    std::vector<MailAttachment> attachment_list;
    std::uint64_t size = 0;

    bool operator==(const MailMessage&) const = default;
};
BOOST_DESCRIBE_STRUCT(MailMessage, (), (summary, cc, html, text, headers, attachment_list, size))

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
template <>
struct wyvel::codec::Options<wyvel::services::MailAttachment> {
    static constexpr std::string_view name = "Attachment";
    static constexpr FieldOption fields[] = {
        {.member = "part_id", .required = true},
        {.member = "name", .required = true},
        {.member = "content_type", .required = true},
        {.member = "size", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::services::MailMessage> {
    static constexpr FieldOption fields[] = {
        {.member = "summary", .flatten = true},   {.member = "cc", .required = true},
        {.member = "html", .required = true},     {.member = "text", .required = true},
        {.member = "headers", .required = true},  {.member = "attachment_list", .required = true},
        {.member = "size", .required = true},
    };
};
