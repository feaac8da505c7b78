#pragma once
// A task's activity: what happened to it, kept in the main database beside the task row.

#include "core/codec/record_options.hpp"
#include "core/store/sqlite.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::tasks {

enum class EventKind {
    added,
    claimed,
    released,
    claim_ran_out,
    note,
    step,
    blocked,
    unblocked,
    review,
    sent_back,
    status,
    done,
    moved
};
BOOST_DESCRIBE_ENUM(EventKind, added, claimed, released, claim_ran_out, note, step, blocked, unblocked, review,
                    sent_back, status, done, moved)

struct TaskEvent {
    std::uint64_t at_ms = 0;
    std::string by;
    EventKind kind = EventKind::added;
    std::string text;
    bool operator==(const TaskEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(TaskEvent, (), (at_ms, by, kind, text))

inline constexpr std::int64_t events_kept_per_task = 200;

std::string_view to_text(EventKind kind);

namespace sqlite = store::sqlite;
using sqlite::Connection;
using sqlite::SqlResult;
using sqlite::SqlStatus;

// Appends the entries (their own times ignored) at `at_ms` and trims the task's history to the
// newest 200. No entries, no SQL at all.
SqlStatus add_task_event(Connection& conn, std::string_view site, std::string_view id,
                         const std::vector<TaskEvent>& entries, std::uint64_t at_ms);

// The newest `limit` entries, oldest first.
SqlResult<std::vector<TaskEvent>> read_task_activity(Connection& conn, std::string_view site, std::string_view id,
                                                     std::uint64_t limit);

// Copies every entry of one task to another place, in order (a move).
SqlStatus copy_task_activity(Connection& conn, std::string_view from_site, std::string_view from_id,
                             std::string_view to_site, std::string_view to_id);

} // namespace wyvel::tasks

// The kinds keep their stored snake_case texts in JSON too.
template <>
struct wyvel::codec::Options<wyvel::tasks::TaskEvent> {
    static constexpr FieldOption fields[] = {
        {.member = "at_ms", .required = true},
        {.member = "by", .required = true},
        {.member = "kind", .required = true},
        {.member = "text", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::tasks::EventKind> {
    static constexpr VariantOption variants[] = {
        {.enumerator = "claim_ran_out", .name = "claim_ran_out"},
        {.enumerator = "sent_back", .name = "sent_back"},
    };
};
