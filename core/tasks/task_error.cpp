#include "core/tasks/task_error.hpp"

#include <fmt/format.h>

namespace wyvel::tasks {

std::string list_display_name(std::string_view key) {
    if (key == "@general") return "General";
    return fmt::format("{}.test", key);
}

std::string group_digits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string TaskError::message() const {
    switch (kind) {
    case Kind::not_found:
        return fmt::format("{} has no task {}. List the tasks to see their ids.", list_display_name(list), id);
    case Kind::invalid:
    case Kind::gone: return text;
    case Kind::stale: return "This task changed while you were editing.";
    case Kind::claimed:
        return fmt::format(
            "Task {} is claimed by {} for another {} min. Pick another task, or wait until the claim runs out.", id, by,
            minutes);
    case Kind::agents_off: {
        auto name = list_display_name(list);
        return fmt::format("AI agents can't use {0}'s tasks. Turn on {0} under Lists agents can use, in Quenlo's "
                           "Task settings.",
                           name);
    }
    case Kind::io:
    case Kind::store: return "Couldn't save the tasks: " + text;
    case Kind::read: return "Couldn't read the tasks: " + text;
    }
    return text;
}

std::uint16_t TaskError::status() const {
    switch (kind) {
    case Kind::not_found:
    case Kind::gone: return 404;
    case Kind::invalid: return 400;
    case Kind::stale:
    case Kind::claimed: return 409;
    case Kind::agents_off: return 403;
    case Kind::io:
    case Kind::store:
    case Kind::read: return 500;
    }
    return 500;
}

engine::EngineError TaskError::to_engine() const {
    return engine::EngineError::wrap(engine::EngineErrorKind::task, engine::SubsystemError{message(), {}, status()});
}

} // namespace wyvel::tasks
