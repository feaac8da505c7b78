#pragma once
// The closed sets some arguments take a value from: each value's name, as typed, and its help, in
// the order the parser lists them. Handlers receive the enum, never the text.

#include "cli/args/command.hpp"
#include "core/api/records/task_record.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace wyvel::cli {

// When a process of a site starts (`wyvel process starts`).
enum class StartMode { manually, with_wyvel, on_visit };
// How the monitor's log lines are printed (`wyvel monitor tail --format`).
enum class LogFormat { logfmt, json };
// Where a task goes on its board (`wyvel task status`): the daemon's own statuses.
using store::TaskStatus;

template <class E>
struct ValueRow {
    E value;
    std::string_view name;
    std::string_view help;
};

inline constexpr std::array<ValueRow<StartMode>, 3> start_modes{{
    {StartMode::manually, "manually", "Only when you start it"},
    {StartMode::with_wyvel, "with-wyvel", "With Quenlo, and again whenever it stops"},
    {StartMode::on_visit, "on-visit",
     "On the site's first visit since Quenlo (or the site) started, and again whenever it stops"},
}};

inline constexpr std::array<ValueRow<TaskStatus>, 4> task_statuses{{
    {TaskStatus::todo, "todo", "To do"},
    {TaskStatus::doing, "doing", "In progress"},
    {TaskStatus::review, "review", "Waiting for review"},
    {TaskStatus::done, "done", "Done"},
}};

inline constexpr std::array<ValueRow<LogFormat>, 2> log_formats{{
    {LogFormat::logfmt, "logfmt", "`key=value` pairs"},
    {LogFormat::json, "json", "One JSON object per line"},
}};

// The values as the parser offers them.
template <class E, std::size_t N>
std::vector<args::PossibleValue> possible_values(const std::array<ValueRow<E>, N>& rows) {
    std::vector<args::PossibleValue> out;
    for (const auto& row : rows) out.push_back({std::string(row.name), std::string(row.help)});
    return out;
}

// The first value named `name` exactly; none for a name the parser would have refused.
template <class E, std::size_t N>
std::optional<E> chosen_value(const std::array<ValueRow<E>, N>& rows, std::string_view name) {
    for (const auto& row : rows) {
        if (row.name == name) return row.value;
    }
    return std::nullopt;
}

} // namespace wyvel::cli
