/*
 * Holds the rules for task text, claims, status moves and checklists. The functions keep no state
 * and read no clock: the caller passes the task and `now`, and gets back a cleaned value, a
 * refusal worded for the user, or history events to record. An agent's update goes through
 * agent_gate, then agent_update_rules, then own_claim_check where it moves a task to doing.
 * set_task_status applies a move without checking it, so those checks have to come first.
 */
#include "core/tasks/task_rules.hpp"

#include "core/base/text/titles.hpp"
#include "core/base/utf8.hpp"
#include "core/store/records/task_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace wyvel::tasks {

namespace {

// Changes ASCII letters alone and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// through unchanged, so lowering can't damage them.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

} // namespace

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. "é" is C3
// A9: C3 is counted, A9 is skipped, giving 1.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts just where a character starts, so no UTF-8 sequence is split. "abcd" with n = 3 gives
// "abc…", and "abc" comes back whole. The ellipsis is extra: a shortened text has n + 1
// characters.
std::string shorten_text(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == n) return std::string(text.substr(0, i)) + "\u2026";
        ++seen;
    }
    return std::string(text);
}

// Trims first, so the checks and the limit apply to the title as it will be stored, and a title of
// blanks counts as empty.
TaskResult<std::string> clean_title(std::string_view title) {
    auto t = trim(title);
    if (t.empty()) return task_fail(TaskError::invalid("A task needs a title"));
    if (auto refusal = title_refusal(t, "task")) return task_fail(TaskError::invalid(std::move(*refusal)));
    if (char_count(t) > max_title_chars) {
        return task_fail(TaskError::invalid(fmt::format(
            "Keep a task's title under {} characters; put the rest in its notes.", max_title_chars)));
    }
    return std::string(t);
}

TaskResult<std::string> clean_notes(std::string_view notes) {
    // Measured before trimming, so trailing white space counts towards the limit. Leading space is
    // kept, and empty notes are allowed.
    if (char_count(notes) > max_notes_chars) {
        return task_fail(TaskError::invalid(fmt::format("Keep a task's description to {} characters or fewer.",
                                                        group_digits(max_notes_chars))));
    }
    return std::string(trim_unicode_space_end(notes));
}

// Normalises before comparing, so "#UI", "ui" and " Ui " become the single tag "ui", in the place
// of the first. A lone "#" or a blank is skipped without an error. One "#" is removed, so "##ui"
// is refused, as are letters outside ASCII.
TaskResult<std::vector<std::string>> clean_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const std::string& raw : tags) {
        const auto typed = trim(raw);
        auto t = typed;
        if (t.starts_with('#')) t.remove_prefix(1);
        std::string tag = lower(t);
        if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) continue;
        bool valid = char_count(tag) <= max_tag_chars && std::all_of(tag.begin(), tag.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '-';
                     });
        if (!valid) {
            return task_fail(TaskError::invalid(
                fmt::format("\"{}\" isn't a tag. A tag is 1 to {} characters: a to z, 0 to 9, _, / and -.",
                            shorten_text(typed, max_tag_chars), max_tag_chars)));
        }
        out.push_back(std::move(tag));
    }
    // Checked after duplicates and blanks are gone, so they don't use up the allowance.
    if (out.size() > max_tags)
        return task_fail(TaskError::invalid(fmt::format("A task can have at most {} tags.", max_tags)));
    return out;
}

TaskResult<std::string> clean_agent_name(std::string_view by) {
    auto name = agent_name(by);
    if (!name) return task_fail(TaskError::invalid(std::move(name.error())));
    return std::move(*name);
}

// Returns exactly "you" for the person, whatever form is_you accepted. set_task_status compares
// against that literal, so names should pass through here first.
TaskResult<std::string> clean_who(std::string_view by) {
    if (is_you(by)) return std::string("you");
    return clean_agent_name(by);
}

TaskResult<void> check_list_key(std::string_view key) {
    if (!store::is_task_list_key(key)) return task_fail(TaskError::invalid(fmt::format("{} isn't a site name", key)));
    return {};
}

// An empty `empty_text` means the text may be empty; otherwise it is the refusal for one that is.
// `what` is put into the sentence about length.
TaskResult<std::string> clean_limited(std::string_view text, std::string_view what, std::size_t limit,
                                      std::string_view empty_text) {
    auto t = trim(text);
    if (char_count(t) > limit) {
        return task_fail(
            TaskError::invalid(fmt::format("Keep {} to {} characters or fewer.", what, group_digits(limit))));
    }
    if (t.empty() && !empty_text.empty()) return task_fail(TaskError::invalid(std::string(empty_text)));
    return std::string(t);
}

TaskError too_many_tasks(std::string_view key) {
    return TaskError::invalid(fmt::format("{} has {} tasks, archived ones included. Delete archived tasks in Task "
                                          "settings, or delete some you don't need.",
                                          list_display_name(key), group_digits(max_tasks_per_list)));
}

bool same_agent(std::string_view a, std::string_view b) { return lower(trim(a)) == lower(trim(b)); }

// A claim needs both a holder and an end, and is over at the very millisecond it ends. Callers
// rely on a true result to dereference `claimed_by`.
bool has_live_claim(const Task& task, std::uint64_t now) {
    return task.claimed_by && task.claimed_until_ms && now < *task.claimed_until_ms;
}

TaskError claimed_refusal(const Task& task, std::uint64_t now) {
    // The comparison comes before the subtraction because the values are unsigned: a claim already
    // over would otherwise give a huge number.
    std::uint64_t left = task.claimed_until_ms && *task.claimed_until_ms > now ? *task.claimed_until_ms - now : 0;
    // Rounds up to whole minutes: 1 ms left gives 60000 / 60000 = 1, and 60001 ms gives 2. Only a
    // claim with no time left shows 0.
    return TaskError::claimed(task.id, task.claimed_by.value_or(""), (left + 59999) / 60000);
}

TaskError blocked_refusal(const Task& task) {
    std::string reason = task.blocked ? task.blocked->reason : std::string();
    // Adds a full stop unless the reason already ends its sentence, so the words after it read
    // properly. The empty test must come first, since back() on an empty string is undefined.
    if (reason.empty() || (reason.back() != '.' && reason.back() != '!' && reason.back() != '?')) reason += '.';
    return TaskError::invalid(fmt::format("Task {} is blocked: {} Wait for a reply.", task.id, reason));
}

// An expired claim counts as none, even for the agent that held it: it has to claim the task
// again.
TaskResult<void> own_claim_check(const Task& task, std::string_view by, std::uint64_t now) {
    if (has_live_claim(task, now)) {
        if (same_agent(*task.claimed_by, by)) return {};
        return task_fail(claimed_refusal(task, now));
    }
    return task_fail(TaskError::invalid(fmt::format("Task {} isn't claimed by {}. Claim it first.", task.id, by)));
}

// Moves a task and returns the event to record. Setting the status it already has changes nothing,
// not even `updated_ms`. The clean-up for leaving a status tests the old value, so it has to run
// before `task.status` is overwritten.
std::vector<TaskEvent> set_task_status(Task& task, TaskStatus status, std::string_view by, std::uint64_t now) {
    if (task.status == status) return {};
    if (task.status == TaskStatus::done) {
        task.done_by.reset();
        task.done_at_ms.reset();
        task.archived_ms.reset();
    }
    if (task.status == TaskStatus::doing) {
        task.claimed_by.reset();
        task.claimed_until_ms.reset();
        task.blocked.reset();
    }
    task.status = status;
    task.done = status == TaskStatus::done;
    task.updated_ms = now;
    // When the person moves a task to review and it has no review record, one with an empty
    // summary is made. A record already there is kept.
    if (status == TaskStatus::review && !task.review && by == "you") task.review = store::Review{"you", "", now, {}};
    if (status == TaskStatus::done) {
        // Cleared again because the block above covers just tasks coming from doing; a task
        // finished from another status could still carry a claim or a block.
        task.claimed_by.reset();
        task.claimed_until_ms.reset();
        task.blocked.reset();
        task.done_by = std::string(by);
        task.done_at_ms = now;
        return {{0, std::string(by), EventKind::done, ""}};
    }
    return {{0, std::string(by), EventKind::status, std::string(store::to_text(status))}};
}

// The order decides which refusal the agent sees. A task in review or done refuses any edit, and
// another agent's live claim does too. A block stops just status changes, so notes or tags on a
// blocked task can still be edited. Moving to doing needs the agent's own live claim.
TaskResult<void> agent_update_rules(const Task& task, std::string_view by, std::optional<TaskStatus> status,
                                    std::uint64_t now) {
    if (task.status == TaskStatus::review) {
        return task_fail(TaskError::invalid(
            fmt::format("Task {} is waiting for review. Add a note with task_note instead.", task.id)));
    }
    if (task.status == TaskStatus::done) return task_fail(TaskError::invalid(fmt::format("Task {} is done.", task.id)));
    if (has_live_claim(task, now) && !same_agent(*task.claimed_by, by)) return task_fail(claimed_refusal(task, now));
    if (status == TaskStatus::review || status == TaskStatus::done) {
        return task_fail(TaskError::invalid(fmt::format(
            "Agents can't move task {} to Review or Done with an update. Ask for review with task_review.", task.id)));
    }
    if (!status) return {};
    if (task.blocked) return task_fail(blocked_refusal(task));
    if (*status == TaskStatus::doing) return own_claim_check(task, by, now);
    return {};
}

// The person passes without further checks. For agents the list's switch is tested before the
// task's own state.
TaskResult<void> agent_gate(const Task& task, std::string_view by, std::string_view key, bool agents,
                            std::optional<TaskStatus> status, std::uint64_t now) {
    if (is_you(by)) return {};
    if (!agents) return task_fail(TaskError::agents_off(std::string(key)));
    return agent_update_rules(task, by, status, now);
}

// Reads one checklist line, such as "- [ ] Test", "* [x] Ship" or "12) [X] Deploy", and gives
// nothing for other lines. A number may have 1 to 9 digits and needs "." or ")" after it.
std::optional<Step> parse_step(std::string_view line) {
    // The white space around the bullet is Unicode's, as in the text of the step.
    auto skip_space = [&](std::size_t at) {
        while (const auto n = at < line.size() ? unicode_space_at(line, at) : 0) at += n;
        return at;
    };
    std::size_t i = skip_space(0);
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
        ++i;
    } else {
        std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        std::size_t digits = i - start;
        if (digits < 1 || digits > 9 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return std::nullopt;
        ++i;
    }
    // The first character after the bullet must be a plain space, so "-[x] Ship" is no step; wider
    // white space may follow it.
    if (i >= line.size() || line[i] != ' ') return std::nullopt;
    i = skip_space(i);
    auto rest = line.substr(i);
    bool done = false;
    if (rest.starts_with("[ ]")) done = false;
    else if (rest.starts_with("[x]") || rest.starts_with("[X]")) done = true;
    else return std::nullopt;
    auto text = trim(rest.substr(3));
    if (text.empty()) return std::nullopt;
    return Step{std::string(text), done};
}

std::vector<Step> parse_steps(std::string_view notes) {
    std::vector<Step> out;
    for (;;) {
        auto nl = notes.find('\n');
        auto line = notes.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto step = parse_step(line)) out.push_back(std::move(*step));
        // Tested after the line is parsed, so a last line without a newline still counts.
        if (nl == std::string_view::npos) break;
        notes.remove_prefix(nl + 1);
    }
    return out;
}

// Records steps that went from open to ticked, matched by text and not by position, so reordering
// lines records nothing. With "Test" open twice before and ticked once now, n = 1, o = 0, u = 2,
// giving one entry. A step added already ticked has u = 0 and gives none.
std::vector<TaskEvent> step_entries(std::string_view old_notes, std::string_view new_notes, std::string_view by) {
    auto old_steps = parse_steps(old_notes);
    auto new_steps = parse_steps(new_notes);
    std::vector<TaskEvent> out;
    std::set<std::string> taken;
    for (const Step& s : new_steps) {
        // Each distinct text is handled once, because the counts below already cover its
        // duplicates.
        if (!s.done || !taken.insert(s.text).second) continue;
        auto count = [&](const std::vector<Step>& steps, bool done) {
            return static_cast<std::int64_t>(std::count_if(steps.begin(), steps.end(), [&](const Step& x) {
                return x.done == done && x.text == s.text;
            }));
        };
        std::int64_t n = count(new_steps, true), o = count(old_steps, true), u = count(old_steps, false);
        // Signed on purpose: unticking makes n - o negative, which is raised to 0.
        std::int64_t entries = std::min(u, std::max<std::int64_t>(0, n - o));
        for (std::int64_t k = 0; k < entries; ++k)
            out.push_back({0, std::string(by), EventKind::step, shorten_text(s.text, max_note_chars)});
    }
    return out;
}

// Works on its own copy, so hiding a claim that is over doesn't alter the stored task. Afterwards
// holder and end time are both set or both absent, by the same boundary as has_live_claim. Ids of
// deleted tasks are dropped from `after`.
Task as_shown(Task task, const std::vector<std::string>& deleted_ids, std::uint64_t now) {
    if (!task.claimed_by) task.claimed_until_ms.reset();
    if (!task.claimed_until_ms || *task.claimed_until_ms <= now) {
        task.claimed_by.reset();
        task.claimed_until_ms.reset();
    }
    std::erase_if(task.after, [&](const std::string& id) {
        return std::find(deleted_ids.begin(), deleted_ids.end(), id) != deleted_ids.end();
    });
    return task;
}

} // namespace wyvel::tasks
