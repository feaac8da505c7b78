#include "cli/text/task_text.hpp"

#include "cli/text/clock_text.hpp"
#include "cli/text/text_columns.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"
#include "core/api/records/task_answers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>


namespace wyvel::cli {
namespace {

bool is_stripped(char32_t code) {
    return is_hidden_char(code) || (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F);
}

std::string_view status_glyph(store::TaskStatus status) {
    switch (status) {
    case store::TaskStatus::todo: return "[ ]";
    case store::TaskStatus::doing: return "[~]";
    case store::TaskStatus::review: return "[?]";
    case store::TaskStatus::done: return "[x]";
    }
    return "[ ]";
}

std::string_view status_label(store::TaskStatus status) {
    switch (status) {
    case store::TaskStatus::todo: return "To do";
    case store::TaskStatus::doing: return "In progress";
    case store::TaskStatus::review: return "Review";
    case store::TaskStatus::done: return "Done";
    }
    return "To do";
}

std::string_view priority_mark(store::TaskPriority priority) {
    switch (priority) {
    case store::TaskPriority::high: return "!high  ";
    case store::TaskPriority::normal: return "";
    case store::TaskPriority::low: return "!low  ";
    }
    return "";
}

// The first `limit` characters and "…", or the text whole when it is no longer.
std::string cut_characters(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size(); ++count) {
        if (count == limit) return std::string(text.substr(0, pos)) + "…";
        next_scalar(text, pos);
    }
    return std::string(text);
}

bool review_by_you(const store::Task& task) { return task.review && tasks::is_you(task.review->by); }

std::string event_text(const tasks::TaskEvent& event) {
    using tasks::EventKind;
    auto with_text = [&](std::string label) { return event.text.empty() ? label : label + ": " + event.text; };
    switch (event.kind) {
    case EventKind::added: return "added it";
    case EventKind::claimed: return "claimed";
    case EventKind::released: return with_text("let it go");
    case EventKind::claim_ran_out: return "let the claim run out";
    case EventKind::note: return with_text("noted");
    case EventKind::step: return with_text("ticked");
    case EventKind::blocked: return with_text("got stuck");
    case EventKind::unblocked: return "unblocked it";
    case EventKind::review: return with_text("asked for review");
    case EventKind::sent_back: return with_text("sent it back");
    case EventKind::status:
        for (auto status : {store::TaskStatus::todo, store::TaskStatus::doing, store::TaskStatus::review,
                            store::TaskStatus::done}) {
            if (event.text == store::to_text(status)) return fmt::format("moved it to {}", status_label(status));
        }
        return with_text("moved it");
    case EventKind::done: return "marked it done";
    case EventKind::moved: return event.text.empty() ? "moved it here" : "moved it here from " + event.text;
    }
    return "";
}

} // namespace

std::string strip_hidden_chars(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t code = next_scalar(text, pos);
        if (!is_stripped(code)) out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t space = unicode_space_at(text, pos); space > 0) {
            pending_space = !out.empty();
            pos += space;
            continue;
        }
        const std::size_t start = pos;
        next_scalar(text, pos);
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string escape_text_block(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t code = next_scalar(text, pos);
        if (!is_stripped(code)) {
            out.append(text.substr(start, pos - start));
        } else if (code > 0xFFFF) {
            const char32_t v = code - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        } else {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
        }
    }
    return out;
}

std::string task_line(const store::Task& task, std::uint64_t now_ms) {
    std::string line = fmt::format("{} {}  {}{}", status_glyph(task.status), right_aligned(task.id, 4),
                                   priority_mark(task.priority), collapse_whitespace(task.title));
    if (!task.tags.empty()) line += "  #" + fmt::format("{}", fmt::join(task.tags, " #"));
    const bool done = task.status == store::TaskStatus::done;
    if (done && task.done_by) {
        line += "  done by " + *task.done_by;
    } else {
        if (task.blocked) {
            line += fmt::format("  blocked by {}: {}", task.blocked->by,
                                cut_characters(collapse_whitespace(task.blocked->reason), 80));
        } else if (task.status == store::TaskStatus::review && task.review) {
            line += review_by_you(task) ? "  needs review" : "  needs review from " + task.review->by;
        } else if (task.claimed_by && task.claimed_until_ms && now_ms < *task.claimed_until_ms) {
            const std::uint64_t left = *task.claimed_until_ms - now_ms;
            line += fmt::format("  claimed by {} for {} min", *task.claimed_by, left / 60000 + (left % 60000 ? 1 : 0));
        }
        if (!done && !task.after.empty()) line += "  after " + fmt::format("{}", fmt::join(task.after, ", "));
    }
    return strip_hidden_chars(line);
}

std::string task_heading(const store::Task& task) {
    const std::string title = strip_hidden_chars(collapse_whitespace(task.title));
    switch (task.status) {
    case store::TaskStatus::review: return "Waiting for review: " + title;
    case store::TaskStatus::done: return "Done: " + title;
    default: return fmt::format("{}: {}", status_label(task.status), title);
    }
}

std::string task_detail_text(const tasks::TaskDetail& detail, std::uint64_t now_ms) {
    const auto& task = detail.task;
    std::string out = task_line(task, now_ms) + "\n";
    out += "Added by " + task.added_by + ".";
    if (!detail.steps.empty()) {
        const auto ticked = std::ranges::count_if(detail.steps, [](const auto& step) { return step.done; });
        out += fmt::format(" {} of {} steps done.", ticked, detail.steps.size());
    }
    out += "\n";
    if (task.blocked) out += fmt::format("Blocked by {}: {}\n", task.blocked->by, task.blocked->reason);
    if (task.review && task.status == store::TaskStatus::review && !review_by_you(task)) {
        out += fmt::format("Review from {}{}: {}\n", task.review->by,
                           task.review->workspace ? " (in the " + *task.review->workspace + " workspace)" : "",
                           task.review->summary);
    }
    std::string_view notes = task.notes;
    while (!notes.empty()) {
        // Trailing white space goes; leading white space stays.
        std::size_t last = notes.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(notes[last]) & 0xC0) == 0x80) --last;
        if (unicode_space_at(notes, last) == 0) break;
        notes = notes.substr(0, last);
    }
    if (!notes.empty()) out += "\n" + std::string(notes) + "\n";
    if (!detail.activity_kept) {
        out += "\nActivity isn't kept: Quenlo's database couldn't be opened.\n";
    } else if (!detail.activity.empty()) {
        out += "\nActivity\n";
        for (const auto& event : detail.activity) {
            const std::string column = "  " + utc_minute_text(event.at_ms) + " UTC  ";
            const std::string text = event_text(event);
            bool first = true;
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                std::string_view piece = std::string_view(text).substr(start, end - start);
                if (piece.ends_with('\r')) piece.remove_suffix(1);
                out += first ? column + event.by + "  " : std::string(column.size(), ' ');
                out += std::string(piece) + "\n";
                first = false;
                start = end + 1;
            }
            if (text.empty()) out += column + event.by + "  \n";
        }
    }
    return strip_hidden_chars(out);
}

} // namespace wyvel::cli
