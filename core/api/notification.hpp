#pragma once
// A notification as clients see it: in the list over the API and on the event stream.

#include "core/codec/record_options.hpp"
#include "core/config/notification_levels.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

enum class NotificationLamp { fail, on, start, share, off, warn };
BOOST_DESCRIBE_ENUM(NotificationLamp, fail, on, start, share, off, warn)

struct NotificationAction {
    std::string label;
    config::ActionKind kind = config::ActionKind::open;
    std::string target;
    std::optional<std::uint64_t> line;  // logs actions only: the log line to show

    bool operator==(const NotificationAction&) const = default;
};
BOOST_DESCRIBE_STRUCT(NotificationAction, (), (label, kind, target, line))

struct Notification {
    std::string id;
    std::uint64_t at_ms = 0;
    config::NotificationCategory category = config::NotificationCategory::processes;
    std::optional<std::string> site;
    NotificationLamp lamp = NotificationLamp::warn;
    std::string text;
    std::optional<std::string> detail;
    std::vector<NotificationAction> actions;
    bool read = false;
    config::Level level = config::Level::app;
    std::uint32_t count = 1;

    bool operator==(const Notification&) const = default;
};
BOOST_DESCRIBE_STRUCT(Notification, (),
                      (id, at_ms, category, site, lamp, text, detail, actions, read, level, count))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::NotificationAction> {
    static constexpr std::string_view name = "Action";
    static constexpr FieldOption fields[] = {{.member = "label", .required = true},
                                             {.member = "kind", .required = true},
                                             {.member = "target", .required = true},
                                             {.member = "line", .omit_default = true, .left_off = true}};
};

template <>
struct Options<api::Notification> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},         {.member = "at_ms", .required = true},
        {.member = "category", .required = true},   {.member = "site", .omit_default = true},
        {.member = "lamp", .required = true},       {.member = "text", .required = true},
        {.member = "detail", .omit_default = true}, {.member = "actions", .required = true},
        {.member = "read", .required = true},       {.member = "level", .required = true},
        {.member = "count", .required = true},
    };
};

} // namespace wyvel::codec
