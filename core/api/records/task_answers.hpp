#pragma once
// The task board's answers: a list, one task with its steps and activity, and the rules of who
// a name stands for, which clients check before they ask.

#include "core/api/records/task_record.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::tasks {

using store::Task;

// The list that belongs to no site, named where a site would be.
inline constexpr std::string_view general_list = "@general";
inline constexpr std::string_view chat_actor = "Quenlo chat";
inline constexpr std::size_t max_agent_chars = 60;

// Drops ASCII white space at both ends.
std::string_view trim(std::string_view text);

// "you" in any ASCII case, white space around it ignored.
bool is_you(std::string_view by);
bool is_chat(std::string_view by);
// The name trimmed when it can stand for an agent (1 to 60 printable ASCII characters), else the
// sentence that says why not. "you" is not special here.
std::expected<std::string, std::string> agent_name(std::string_view by);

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

struct Step {
    std::string text;
    bool done = false;
    bool operator==(const Step&) const = default;
};
BOOST_DESCRIBE_STRUCT(Step, (), (text, done))

// One list as the routes answer it.
struct SiteTasks {
    std::string site;
    bool agents = true;
    std::vector<Task> tasks;
    std::uint64_t archived_count = 0;
};
BOOST_DESCRIBE_STRUCT(SiteTasks, (), (site, agents, tasks, archived_count))

// One task with the checkboxes of its description and its latest activity; `activity_kept` is
// false when the database couldn't keep any.
struct TaskDetail {
    Task task;
    std::vector<Step> steps;
    std::vector<TaskEvent> activity;
    bool activity_kept = true;
    bool operator==(const TaskDetail&) const = default;
};
BOOST_DESCRIBE_STRUCT(TaskDetail, (), (task, steps, activity, activity_kept))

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
template <>
struct wyvel::codec::Options<wyvel::tasks::Step> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}, {.member = "done", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::tasks::SiteTasks> {
    static constexpr FieldOption fields[] = {
        {.member = "site", .required = true},
        {.member = "agents", .required = true},
        {.member = "tasks", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::tasks::TaskDetail> {
    static constexpr FieldOption fields[] = {
        {.member = "task", .flatten = true},
        {.member = "steps", .required = true},
        {.member = "activity", .required = true},
        {.member = "activity_kept", .required = true},
    };
};
