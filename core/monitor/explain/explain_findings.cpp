#include "core/monitor/explain/explain_findings.hpp"

#include "core/base/text/decimal_text.hpp"
#include "core/monitor/explain/query_scan.hpp"
#include "core/project/text_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::monitor::explain {
namespace {

constexpr std::uint64_t large_table = 1000;

ExplainFinding finding(Level level, std::string text, std::optional<std::string> code = std::nullopt) {
    return ExplainFinding{level, std::move(text), std::move(code)};
}

bool is_large(const std::optional<std::uint64_t>& rows) { return rows && *rows >= large_table; }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The day after a YYYY-MM-DD date; the date itself when it names no real day.
std::string next_day(const std::string& date) {
    const int year = std::stoi(date.substr(0, 4));
    const int month = std::stoi(date.substr(5, 2));
    const int day = std::stoi(date.substr(8, 2));
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return date;
    const int length = month == 2 && is_leap(year) ? 29 : lengths[month - 1];
    if (day < 1 || day > length) return date;
    int y = year, m = month, d = day + 1;
    if (d > length) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::string last_part(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool belongs(const std::string& column, const PlanRow& step, std::size_t steps) {
    const auto dot = column.rfind('.');
    if (dot == std::string::npos) return steps == 1;
    return column.substr(0, dot) == step.table;
}

void gather(std::vector<std::string>& list, const std::string& column) {
    auto part = last_part(column);
    if (std::find(list.begin(), list.end(), part) == list.end()) list.push_back(std::move(part));
}

} // namespace

std::string migration_index_line(std::span<const std::string> columns) {
    if (columns.size() == 1) return fmt::format("$table->index('{}');", columns[0]);
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "'" : ", '") + c + "'";
    return fmt::format("$table->index([{}]);", list);
}

std::vector<ExplainFinding> explain_findings(std::string_view engine, ExplainDialect dialect, std::string_view sql,
                                             const std::vector<nlohmann::json>& bindings,
                                             const std::optional<std::string>& write_kind, const PlanReading& plan) {
    const auto scan = scan_query(sql, bindings);
    std::vector<ExplainFinding> out;
    for (const auto& step : plan.steps) {
        if (!step.full_scan) continue;
        const auto& t = step.table;
        if (step.rows && !step.index) {
            out.push_back(is_large(step.rows)
                              ? finding(Level::problem, fmt::format("Reads every row of {}, about {} of them.", t,
                                                                           format_with_commas(*step.rows)))
                              : finding(Level::fine, fmt::format("Reads all {} rows of {}. That's fine for a table this small.",
                                                                        format_with_commas(*step.rows), t)));
        } else if (step.rows) {
            out.push_back(finding(is_large(step.rows) ? Level::problem : Level::fine,
                           fmt::format("Reads every entry of {} on {}.", *step.index, t)));
        } else if (!step.index) {
            out.push_back(finding(Level::warning, fmt::format("Reads every row of {}. Fine while it's small, slower as it grows.", t)));
        } else {
            out.push_back(finding(Level::warning, fmt::format("Reads every entry of {} on {}.", *step.index, t)));
        }
    }
    std::optional<std::string> day_column;
    for (const auto& w : scan.wrapped) {
        auto sentence = fmt::format("{}({}) wraps the column in a function, so {} can't use an index on {}.", w.function,
                                    w.column, engine, w.column);
        if (!w.date) {
            out.push_back(finding(Level::warning, std::move(sentence)));
            continue;
        }
        const auto quoted = dialect == ExplainDialect::mysql ? "`" + w.column + "`" : "\"" + w.column + "\"";
        out.push_back(finding(Level::warning, sentence + " Compare a range instead, like whereBetween() on the day's start and end:",
                       fmt::format("where {} >= '{}' and {} < '{}'", quoted, *w.date, quoted, next_day(*w.date))));
        day_column = w.column;
    }
    for (const auto& column : scan.wildcard)
        out.push_back(finding(Level::warning,
                       fmt::format("A pattern that starts with % can't use an index on {}, so every row is checked.", column)));

    const auto unindexed = std::find_if(plan.steps.begin(), plan.steps.end(),
                                        [](const PlanRow& s) { return s.full_scan && !s.index; });
    if (unindexed != plan.steps.end() && !(unindexed->rows && !is_large(unindexed->rows))) {
        if (day_column) {
            const std::string columns[] = {*day_column};
            out.push_back(finding(Level::suggestion,
                           fmt::format("Then an index on {} lets {} read only that day's rows. In a migration:", *day_column, engine),
                           migration_index_line(columns)));
        } else {
            std::vector<std::string> candidates;
            for (const auto& c : scan.equality)
                if (belongs(c, *unindexed, plan.steps.size())) gather(candidates, c);
            for (const auto& c : scan.range) {
                if (belongs(c, *unindexed, plan.steps.size())) {
                    gather(candidates, c);
                    break;
                }
            }
            if (candidates.size() > 3) candidates.resize(3);
            if (!candidates.empty())
                out.push_back(finding(Level::suggestion,
                               fmt::format("An index on {} lets {} find these rows directly. In a migration:",
                                           project::join_english_list(candidates), engine),
                               migration_index_line(candidates)));
        }
    }
    if (plan.temporary) {
        out.push_back(finding(Level::warning, plan.sorts ? "Groups the rows in a temporary table, then sorts them."
                                                  : "Groups the rows in a temporary table."));
        if (plan.steps.size() == 1 && !scan.group.empty())
            out.push_back(finding(Level::suggestion,
                           fmt::format("An index on {} lets {} group the rows in order, without the temporary table. In a migration:",
                                       project::join_english_list(scan.group), engine),
                           migration_index_line(scan.group)));
    } else if (plan.sorts) {
        out.push_back(finding(Level::warning, "Sorts the rows after reading them."));
        if (plan.steps.size() == 1 && !scan.order.empty())
            out.push_back(finding(Level::suggestion,
                           fmt::format("An index on {} would return them already in order. In a migration:",
                                       project::join_english_list(scan.order)),
                           migration_index_line(scan.order)));
    }

    const bool troubled = std::any_of(out.begin(), out.end(), [](const ExplainFinding& f) {
        return f.level == Level::problem || f.level == Level::warning;
    });
    if (troubled) return out;
    std::erase_if(out, [](const ExplainFinding& f) { return f.level == Level::suggestion; });
    const bool fine = std::any_of(out.begin(), out.end(), [](const ExplainFinding& f) { return f.level == Level::fine; });
    if (!fine) {
        const auto end = write_kind ? fmt::format(", and EXPLAIN didn't run the {}", *write_kind) : std::string();
        std::string text;
        const auto first = std::find_if(plan.steps.begin(), plan.steps.end(), [](const PlanRow& s) { return !s.full_scan; });
        if (plan.steps.empty()) {
            text = fmt::format("Reads no tables. Nothing to change{}.", end);
        } else if (first == plan.steps.end()) {
            text = fmt::format("Nothing to change{}.", end);
        } else if (first->read == "One row") {
            text = fmt::format("{} one row of {} through its key. Nothing to change{}.", write_kind ? "Changes" : "Reads",
                               first->table, end);
        } else if (!first->index) {
            text = fmt::format("Nothing to change{}.", end);
        } else if (first->rows) {
            text = fmt::format("Uses {} and reads about {} {}. Nothing to change{}.", *first->index,
                               format_with_commas(*first->rows), *first->rows == 1 ? "row" : "rows", end);
        } else {
            text = fmt::format("Uses {}. Nothing to change{}.", *first->index, end);
        }
        out.insert(out.begin(), finding(Level::fine, std::move(text)));
    }
    return out;
}

} // namespace wyvel::monitor::explain
