#pragma once
// The rules every task change shares: the field checks, who counts as "you", live claims and their
// refusals, the status rule, what agents may do by an edit, and the checklist steps of notes.

#include "core/api/records/task_answers.hpp"
#include "core/api/records/task_record.hpp"
#include "core/tasks/task_error.hpp"
#include "core/tasks/task_events.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::tasks {

using store::Task;
using store::TaskPriority;
using store::TaskStatus;

inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_notes_chars = 20000;
inline constexpr std::size_t max_tag_chars = 32;
inline constexpr std::size_t max_tags = 10;
inline constexpr std::size_t max_tasks_per_list = 1000;
inline constexpr std::size_t max_after = 20;
inline constexpr std::size_t max_note_chars = 4000;
inline constexpr std::size_t max_reason_chars = 500;

// Characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);
// The text, or its first `n` characters and "…".
std::string shorten_text(std::string_view text, std::size_t n);

// The field rules: each answers the cleaned value or Invalid with the rule's sentence.
TaskResult<std::string> clean_title(std::string_view title);
TaskResult<std::string> clean_notes(std::string_view notes);
TaskResult<std::vector<std::string>> clean_tags(const std::vector<std::string>& tags);
// "you" in any case becomes "you"; anyone else must be a valid agent name, kept trimmed.
TaskResult<std::string> clean_who(std::string_view by);
// Only the agent half of the rule: "you" is not special here.
TaskResult<std::string> clean_agent_name(std::string_view by);
// Nothing, or Invalid "{name} isn't a site name".
TaskResult<void> check_list_key(std::string_view key);
// A text limited to `limit` characters and required unless `empty_text` is empty.
TaskResult<std::string> clean_limited(std::string_view text, std::string_view what, std::size_t limit,
                                      std::string_view empty_text);
TaskError too_many_tasks(std::string_view key);

bool is_you(std::string_view by);
bool is_chat(std::string_view by);
bool same_agent(std::string_view a, std::string_view b);
bool has_live_claim(const Task& task, std::uint64_t now);

TaskError claimed_refusal(const Task& task, std::uint64_t now);
TaskError blocked_refusal(const Task& task);
TaskResult<void> own_claim_check(const Task& task, std::string_view by, std::uint64_t now);

// Moves the task to `status` for `by`; the entries it writes (none for the same status).
std::vector<TaskEvent> set_task_status(Task& task, TaskStatus status, std::string_view by, std::uint64_t now);

// The gate for edits and bulk changes: "you" passes, agents need the switch and their rules.
TaskResult<void> agent_gate(const Task& task, std::string_view by, std::string_view key, bool agents,
                            std::optional<TaskStatus> status, std::uint64_t now);
TaskResult<void> agent_update_rules(const Task& task, std::string_view by, std::optional<TaskStatus> status,
                                    std::uint64_t now);


std::optional<Step> parse_step(std::string_view line);
std::vector<Step> parse_steps(std::string_view notes);
// The "step" entries an edit by `by` writes when it ticks steps of the old notes.
std::vector<TaskEvent> step_entries(std::string_view old_notes, std::string_view new_notes, std::string_view by);

// The task as answers show it: a claim only while live, waits without deleted tasks.
Task as_shown(Task task, const std::vector<std::string>& deleted_ids, std::uint64_t now);

} // namespace wyvel::tasks
