/*
 * Turns the answer of an explain run into an Explanation holding the plan text, the steps per
 * table, the findings, the engine label and the database name. analyse_explain_answer first checks
 * that the answer reports success, then hands the plan to the reader for its dialect. The SQLite
 * reader takes one text line at a time, while the MySQL and PostgreSQL readers recurse through
 * JSON. They all append to one PlanReading, whose sorts and temporary flags are set but not
 * cleared here, and the findings are computed from it before its steps are moved into the result.
 */
#include "core/monitor/explain/plan_analysis.hpp"

#include "core/base/utf8.hpp"
#include "core/monitor/explain/explain_findings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace wyvel::monitor::explain {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view s) { return trim_unicode_space(s); }

std::string first_word(std::string_view s) {
    s = trimmed(s);
    std::size_t n = 0;
    while (n < s.size() && !is_space(s[n])) ++n;
    return std::string(s.substr(0, n));
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A server target's own engine string wins over the dialect, so two servers sharing a dialect can
// carry different labels.
std::string engine_name(ExplainDialect dialect, const ExplainTarget& target) {
    if (const auto* server = std::get_if<ServerTarget>(&target)) return server->engine;
    switch (dialect) {
    case ExplainDialect::mysql: return "MySQL";
    case ExplainDialect::postgres: return "PostgreSQL";
    case ExplainDialect::sqlite: return "SQLite";
    }
    return "SQLite";
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing member, or one that is not a boolean, counts as false; the number 1 or the text "true"
// sets nothing.
bool true_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::optional<std::uint64_t> value_to_count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
    // one above the int64 maximum would turn negative here and be dropped.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const auto f = value.get<double>();
        // Written as a negated comparison so that NaN fails along with negatives. A value of -0.4
        // gives no count rather than 0, while 2.5 rounds to 3.
        if (!(f >= 0) || std::isnan(f)) return std::nullopt;
        const auto r = std::round(f);
        // The literal becomes 2^64 as a double, the first value that doesn't fit. Casting it or
        // anything larger would be undefined, so such values, infinity included, clamp to the
        // maximum.
        if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(r);
    }
    if (value.is_string()) {
        std::string_view s = value.get_ref<const std::string&>();
        // std::from_chars doesn't accept a plus sign, so one is removed first: "+42" gives 42,
        // while "++42" fails the digit test.
        if (s.starts_with('+')) s.remove_prefix(1);
        if (!all_digits(s)) return std::nullopt;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        // Digits too large for 64 bits give no count here, unlike large floats, which clamp.
        if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

void read_sqlite_line(std::string_view raw, PlanReading& reading) {
    const auto line = trimmed(raw);
    // These longer prefixes must be tested before the general one below, which matches them too
    // and would report a sort as a temporary table.
    if (line.starts_with("USE TEMP B-TREE FOR ORDER BY") || line.starts_with("USE TEMP B-TREE FOR LAST") ||
        line.starts_with("USE TEMP B-TREE FOR RIGHT PART OF ORDER BY")) {
        reading.sorts = true;
        return;
    }
    if (line.starts_with("USE TEMP B-TREE FOR")) {
        reading.temporary = true;
        return;
    }
    bool scan = false;
    std::string_view rest;
    if (line.starts_with("SCAN ")) {
        scan = true;
        rest = line.substr(5);
    } else if (line.starts_with("SEARCH ")) {
        rest = line.substr(7);
    } else {
        return;
    }
    // Constant rows come from no table, so they add no step. For "SCAN 3 CONSTANT ROWS" the text
    // left before the suffix is "3", which is all digits.
    if (rest == "CONSTANT ROW") return;
    constexpr std::string_view rows_suffix = " CONSTANT ROWS";
    if (rest.ends_with(rows_suffix) && all_digits(rest.substr(0, rest.size() - rows_suffix.size()))) return;
    // The word TABLE is optional, so "SCAN TABLE users" and "SCAN users" both name users.
    if (rest.starts_with("TABLE ")) rest.remove_prefix(6);
    PlanRow row;
    row.table = first_word(rest);
    // "SEARCH users USING COVERING INDEX idx_a (a=?)" loses "COVERING " and "INDEX ", and the
    // first word left, idx_a, becomes the index. Other wordings after USING leave the index unset.
    if (const auto using_at = rest.find("USING "); using_at != std::string_view::npos) {
        auto after = rest.substr(using_at + 6);
        if (after.starts_with("COVERING ")) after.remove_prefix(9);
        if (after.starts_with("INDEX ")) {
            auto word = first_word(after.substr(6));
            if (!word.empty()) row.index = word;
        } else if (after.starts_with("INTEGER PRIMARY KEY") || after.starts_with("PRIMARY KEY")) {
            row.index = "PRIMARY KEY";
        }
    }
    if (scan) {
        row.read = row.index ? "Every entry of an index" : "Every row";
        row.full_scan = true;
    } else {
        // "USING INTEGER PRIMARY KEY (rowid=?)" contains an equals sign and reads as one row; with
        // (rowid>?) it is an index lookup.
        row.read = row.index == "PRIMARY KEY" && rest.find('=') != std::string_view::npos ? "One row" : "Index lookup";
    }
    reading.steps.push_back(std::move(row));
}

// Walks every array element and object member whatever its name, so tables inside joins,
// subqueries or unions are found without listing the wrappers that can hold them.
void read_mysql_plan(const nlohmann::json& plan, PlanReading& reading) {
    if (plan.is_array()) {
        for (const auto& element : plan) read_mysql_plan(element, reading);
        return;
    }
    if (!plan.is_object()) return;
    // A sort may show as a boolean flag or as a nested filesort object; either form counts.
    // Temporary tables are treated the same way below.
    if (true_member(plan, "using_filesort") || (plan.contains("filesort") && plan["filesort"].is_object())) reading.sorts = true;
    if (true_member(plan, "using_temporary_table") || (plan.contains("temporary_table") && plan["temporary_table"].is_object()))
        reading.temporary = true;
    // The target of an insert or replace is written, not read, so it makes no step; the recursion
    // below still visits what is nested in it.
    if (auto table = text_member(plan, "table_name"); table && !true_member(plan, "insert") && !true_member(plan, "replace")) {
        PlanRow row;
        row.table = *table;
        const auto access = text_member(plan, "access_type");
        if (!access) row.read = "No rows";
        else if (*access == "ALL") row.read = "Every row", row.full_scan = true;
        else if (*access == "index") row.read = "Every entry of an index", row.full_scan = true;
        else if (*access == "range") row.read = "Part of an index";
        else if (*access == "const" || *access == "system") row.read = "One row";
        else if (*access == "ref" || *access == "eq_ref" || *access == "fulltext" || *access == "ref_or_null" ||
                 *access == "index_merge" || *access == "index_subquery" || *access == "unique_subquery")
            row.read = "Index lookup";
        else row.read = *access;
        // Presence alone picks the member: when rows_examined_per_scan exists but can't be read as
        // a count, rows is not tried.
        if (plan.contains("rows_examined_per_scan")) row.rows = value_to_count(plan["rows_examined_per_scan"]);
        else if (plan.contains("rows")) row.rows = value_to_count(plan["rows"]);
        if (plan.contains("attached_condition")) row.notes.emplace_back("Using where");
        if (true_member(plan, "using_index")) row.notes.emplace_back("Covering index");
        row.index = text_member(plan, "key");
        // Pushed before the recursion, so a table's step comes ahead of those nested inside it.
        reading.steps.push_back(std::move(row));
    }
    // nlohmann::json keeps object members in byte order of their names.
    for (const auto& [name, value] : plan.items()) read_mysql_plan(value, reading);
}

void read_postgres_plan(const nlohmann::json& node, const std::map<std::string, std::uint64_t>& sizes, PlanReading& reading) {
    if (!node.is_object()) return;
    const auto type = text_member(node, "Node Type");
    if (type == "Sort" || type == "Incremental Sort") reading.sorts = true;
    // ModifyTable names the table being written; the reads that feed it are its child nodes, which
    // the loop at the end still visits.
    if (auto relation = text_member(node, "Relation Name"); relation && type != "ModifyTable") {
        PlanRow row;
        row.table = *relation;
        const std::string t = type.value_or("");
        if (t == "Seq Scan") row.read = "Every row", row.full_scan = true;
        else if (t == "Index Scan" || t == "Index Only Scan") row.read = "Index lookup";
        else if (t == "Bitmap Heap Scan") row.read = "Index, then rows";
        else row.read = t;
        row.index = text_member(node, "Index Name");
        // A Bitmap Heap Scan carries no index name of its own; the Bitmap Index Scan below it
        // does. Only direct children are searched, and the first one with the member decides.
        if (!row.index && node.contains("Plans") && node["Plans"].is_array()) {
            for (const auto& child : node["Plans"]) {
                if (child.is_object() && child.contains("Index Name")) {
                    row.index = text_member(child, "Index Name");
                    break;
                }
            }
        }
        // Plan Rows estimates what a node returns after its filter, but a sequential scan reads
        // the whole table. If 10 of 50000 rows pass the filter, the step shows 50000 from sizes,
        // or no count when the size is unknown.
        if (t == "Seq Scan") {
            if (auto it = sizes.find(*relation); it != sizes.end()) row.rows = it->second;
        } else if (node.contains("Plan Rows")) {
            row.rows = value_to_count(node["Plan Rows"]);
        }
        if (node.contains("Filter")) row.notes.emplace_back("Filter");
        reading.steps.push_back(std::move(row));
    }
    if (node.contains("Plans") && node["Plans"].is_array())
        for (const auto& child : node["Plans"]) read_postgres_plan(child, sizes, reading);
}

engine::EngineResult<Explanation> analyse_explain_answer(ExplainDialect dialect, const ExplainTarget& target,
                                                          std::string_view sql, const std::vector<nlohmann::json>& bindings,
                                                          const std::optional<std::string>& write_kind,
                                                          const nlohmann::json& answer) {
    const auto engine = engine_name(dialect, target);
    const bool ok = answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
    if (!ok) {
        // text_member accepts an answer that isn't an object, so even a null answer ends in a
        // readable error.
        const auto reason = text_member(answer, "error").value_or("it gave no reason");
        return std::unexpected(engine::EngineError::invalid(fmt::format("{} couldn't explain the query: {}", engine, reason)));
    }
    // Indexing a const object by a missing key is undefined in nlohmann::json, hence the contains
    // test. A missing plan becomes null, which all three readers pass over without adding steps.
    const nlohmann::json plan = answer.contains("plan") ? answer["plan"] : nlohmann::json();
    PlanReading reading;
    Explanation out;
    switch (dialect) {
    case ExplainDialect::sqlite: {
        std::string text;
        bool first = true;
        if (plan.is_array()) {
            for (const auto& line : plan) {
                if (!line.is_string()) continue;
                read_sqlite_line(line.get_ref<const std::string&>(), reading);
                if (!first) text.push_back('\n');
                text += line.get<std::string>();
                first = false;
            }
        }
        out.plan = std::move(text);
        break;
    }
    case ExplainDialect::mysql:
        read_mysql_plan(plan, reading);
        // The replace handler substitutes invalid UTF-8; the default one would throw on it.
        out.plan = plan.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    case ExplainDialect::postgres: {
        std::map<std::string, std::uint64_t> sizes;
        if (answer.contains("sizes") && answer["sizes"].is_object()) {
            for (const auto& [name, value] : answer["sizes"].items()) {
                // Negative or non-integer sizes are left out, so the table's size counts as
                // unknown.
                if (value.is_number_unsigned()) sizes[name] = value.get<std::uint64_t>();
                else if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
                    sizes[name] = static_cast<std::uint64_t>(value.get<std::int64_t>());
            }
        }
        // PostgreSQL's JSON format wraps the root node in an array of objects with a "Plan"
        // member. A bare root node is accepted as well, and the plan text keeps whichever form
        // arrived.
        const bool wrapped = plan.is_array() && !plan.empty() && plan[0].is_object() && plan[0].contains("Plan");
        read_postgres_plan(wrapped ? plan[0]["Plan"] : plan, sizes, reading);
        out.plan = plan.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    }
    auto version = text_member(answer, "version").value_or("");
    if (auto cut = version.find("-MariaDB"); cut != std::string::npos) version.resize(cut);
    const auto joined = engine + " " + version;
    // Trimming removes the joining space when the version is empty.
    out.engine = std::string(trimmed(joined));
    if (const auto* server = std::get_if<ServerTarget>(&target)) {
        out.database = server->database;
    } else {
        out.database = utf8_lossy(std::get<FileTarget>(target).path.filename().string());
    }
    // Must run before the steps are moved out of reading on the next line, or the findings would
    // see none.
    out.findings = explain_findings(engine, dialect, sql, bindings, write_kind, reading);
    out.steps = std::move(reading.steps);
    return out;
}

} // namespace wyvel::monitor::explain
