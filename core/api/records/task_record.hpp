#pragma once
// A task of a task board and a task-list file, in the JSON form that task-list files and the
// task answers share. Members are written in declared order; the readers take any order, the
// array form too, and skip members they don't know.

#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::store {

// A task list's key: "@general" or a non-empty run of ASCII letters, digits, '-' and '_'.
bool is_task_list_key(std::string_view key);

enum class TaskStatus { todo, doing, review, done };
BOOST_DESCRIBE_ENUM(TaskStatus, todo, doing, review, done)

enum class TaskPriority { high, normal, low };
BOOST_DESCRIBE_ENUM(TaskPriority, high, normal, low)

// The stored text of a status or priority (also the SQL value).
std::string_view to_text(TaskStatus status);
std::string_view to_text(TaskPriority priority);

// Why an agent is blocked on a task.
struct Blocked {
    std::string by;
    std::string reason;
    std::uint64_t at_ms = 0;
    bool operator==(const Blocked&) const = default;
};
BOOST_DESCRIBE_STRUCT(Blocked, (), (by, reason, at_ms))

// Work an agent handed in for review.
struct Review {
    std::string by;
    std::string summary;
    std::uint64_t at_ms = 0;
    std::optional<std::string> workspace;
    bool operator==(const Review&) const = default;
};
BOOST_DESCRIBE_STRUCT(Review, (), (by, summary, at_ms, workspace))

struct Task {
    std::string id;
    std::string title;
    std::string notes;
    bool done = false;  // kept in step with `status`, which decides
    std::int64_t order = 0;
    std::optional<std::string> claimed_by;
    std::optional<std::uint64_t> claimed_until_ms;
    std::optional<std::string> done_by;
    std::optional<std::uint64_t> done_at_ms;
    std::uint64_t created_ms = 0;
    std::vector<std::string> after;  // ids of tasks of the same list this one waits for
    TaskStatus status = TaskStatus::todo;
    TaskPriority priority = TaskPriority::normal;
    std::vector<std::string> tags;
    std::optional<Blocked> blocked;
    std::optional<Review> review;
    std::string added_by = "you";
    std::optional<std::uint64_t> archived_ms;
    std::uint64_t updated_ms = 0;
    // Soft deletion: no member of the task's JSON (the list file keeps it in `deleted`).
    std::optional<std::uint64_t> deleted_ms;

    bool operator==(const Task&) const = default;
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (id, title, notes, done, order, claimed_by, claimed_until_ms, done_by, done_at_ms, created_ms,
                       after, status, priority, tags, blocked, review, added_by, archived_ms, updated_ms))

// One list as its file holds it.
struct TaskFile {
    bool agents = true;
    std::uint64_t next_id = 0;
    std::vector<Task> tasks;  // deleted ones included, in list order
    std::map<std::string, std::uint64_t> deleted;  // task id -> when it was deleted
};
BOOST_DESCRIBE_STRUCT(TaskFile, (), (agents, next_id, tasks, deleted))

// Reads a task-list file's text. Tasks are brought into step (a done flag makes the status
// done; an empty `updatedMs` takes `doneAtMs` or `createdMs`) and get their deletion times from
// `deleted`. The error is one text with the reader's position.
Result<TaskFile> parse_task_file(std::string_view text);

// The number a new task of the list gets: the larger of the stored next number and one more than
// the largest id that reads as a whole decimal number ("+" allowed); at least 1.
std::uint64_t next_task_id(const TaskFile& file);

// One task as its JSON object.
nlohmann::ordered_json encode_task(const Task& task);

} // namespace wyvel::store

// A status or priority outside the set is refused in the board's own sentences.
template <>
struct wyvel::codec::Options<wyvel::store::TaskStatus> {
    static constexpr std::string_view unknown = "\"{}\" isn't a status. Use todo, doing, review or done.";
};
template <>
struct wyvel::codec::Options<wyvel::store::TaskPriority> {
    static constexpr std::string_view unknown = "\"{}\" isn't a priority. Use high, normal or low.";
};

// In the array forms, an array may end before a member that has a default or may be absent;
// one that ends before a required member fails with its length.
template <>
struct wyvel::codec::Options<wyvel::store::Blocked> {
    static constexpr FieldOption fields[] = {
        {.member = "by", .required = true},
        {.member = "reason", .required = true},
        {.member = "at_ms", .required = true},
    };
};

template <>
struct wyvel::codec::Options<wyvel::store::Review> {
    static constexpr FieldOption fields[] = {
        {.member = "by", .required = true},
        {.member = "summary", .required = true},
        {.member = "at_ms", .required = true},
        {.member = "workspace", .omit_default = true, .left_off = true},
    };
};

template <>
struct wyvel::codec::Options<wyvel::store::Task> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "title", .required = true},
        {.member = "claimed_by", .omit_default = true, .left_off = true},
        {.member = "claimed_until_ms", .omit_default = true, .left_off = true},
        {.member = "done_by", .omit_default = true, .left_off = true},
        {.member = "done_at_ms", .omit_default = true, .left_off = true},
        {.member = "created_ms", .required = true},
        {.member = "after", .omit_default = true},
        {.member = "blocked", .omit_default = true, .left_off = true},
        {.member = "review", .omit_default = true, .left_off = true},
        {.member = "archived_ms", .omit_default = true, .left_off = true},
    };
};

template <>
struct wyvel::codec::Options<wyvel::store::TaskFile> {
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {
        {.member = "deleted", .omit_default = true},
    };
};
