#pragma once
// The sections that bound the daemon's housekeeping: backups, monitor history, webhook
// retention (beside the webhook definitions) and the task boards.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

struct BackupSettings {
    bool enabled = false;
    std::string time = "03:00";
    std::uint32_t keep_days = 7;
    std::optional<std::string> folder;  // none: the data directory's backups folder
    std::vector<std::string> skip;      // "service/database"

    bool operator==(const BackupSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(BackupSettings, (), (enabled, time, keep_days, folder, skip))

// Read within 1..90 days and 64..16384 MB (see the clamps below).
struct MonitorSettings {
    std::uint32_t keep_days = 7;
    std::uint32_t max_mb = 1024;

    bool operator==(const MonitorSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(MonitorSettings, (), (keep_days, max_mb))

// A table this build doesn't read yet, kept as it was read so that a save writes it back: its
// value as JSON text, members in file order.
struct UnreadTable {
    codec::RawJson json;

    bool operator==(const UnreadTable&) const = default;
};
BOOST_DESCRIBE_STRUCT(UnreadTable, (), (json))

// The webhooks section: the retention of deliveries and, beside it in the same table, one
// definition per webhook id. The definitions are carried as read until the webhooks feature
// reads them.
struct Webhooks {
    std::uint32_t keep_days = 14;  // read within 1..365
    std::map<std::string, UnreadTable> definitions;

    bool operator==(const Webhooks&) const = default;
};
BOOST_DESCRIBE_STRUCT(Webhooks, (), (keep_days, definitions))

struct TaskSettings {
    bool review_agent_work = true;
    std::uint32_t archive_done_days = 30;  // 0: never archive; read as at most 3650

    bool operator==(const TaskSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(TaskSettings, (), (review_agent_work, archive_done_days))

// The clamps of the retention counts: each gives the number to keep and logs a warning with the
// number read and the number kept when it had to change it.
std::uint32_t check_monitor_max_mb(std::uint32_t mb);        // 64..16384
std::uint32_t warn_monitor_keep_days(std::uint32_t days);    // 1..90
std::uint32_t clamp_webhook_keep_days(std::uint32_t days);   // 1..365
std::uint32_t clamp_archive_done_days(std::uint32_t days);   // ..3650

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::BackupSettings> {
    // A short array form takes the defaults of the members after its end.
    static constexpr FieldOption fields[] = {
        {.member = "folder", .omit_default = true, .left_off = true},
        {.member = "skip", .omit_default = true},
    };
};

// snake_case keys, written only when they differ from the defaults.
template <>
struct Options<config::MonitorSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "keep_days", .name = "keep_days", .omit_default = true},
        {.member = "max_mb", .name = "max_mb", .omit_default = true},
    };
};

template <>
struct Options<config::UnreadTable> {
    static constexpr std::string_view name = "WebhookSettings";
    static constexpr bool raw_object = true;
};

// Every key beside keep_days is one webhook's definition.
template <>
struct Options<config::Webhooks> {
    static constexpr FieldOption fields[] = {
        {.member = "keep_days", .name = "keep_days", .omit_default = true},
        {.member = "definitions", .flatten = true},
    };
};

// Also read under the snake_case names.
template <>
struct Options<config::TaskSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "review_agent_work", .alias = "review_agent_work"},
        {.member = "archive_done_days", .alias = "archive_done_days"},
    };
};

} // namespace wyvel::codec
