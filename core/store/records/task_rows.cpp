#include "core/store/records/task_rows.hpp"

#include "core/store/records/file_text.hpp"
#include "core/store/records/terminal_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace wyvel::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view task_columns =
    "id, title, notes, done, position, claimed_by, claimed_until_ms, done_by, done_at_ms, created_ms, after_ids, "
    "status, priority, tags, blocked_by, blocked_reason, blocked_ms, added_by, review_by, review_summary, review_ms, "
    "review_workspace, archived_ms, deleted_ms, updated_ms";

std::string build_upsert(bool upsert) {
    std::string sql = fmt::format(
        "INSERT INTO tasks (site, {}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)",
        task_columns);
    if (!upsert) return sql;
    std::vector<std::string> sets;
    std::string_view rest = task_columns;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        while (name.starts_with(' ')) name.remove_prefix(1);
        if (name != "id") sets.push_back(fmt::format("{0} = excluded.{0}", name));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return fmt::format("{} ON CONFLICT (site, id) DO UPDATE SET {}", sql, fmt::join(sets, ", "));
}

const std::string& upsert_sql(bool upsert) {
    static const std::string insert_only = build_upsert(false);
    static const std::string with_update = build_upsert(true);
    return upsert ? with_update : insert_only;
}

// A task of an old file as its row; its deletion time stays behind with the file.
StoreStatus write_imported_task(Connection& conn, std::string_view site, Task task) {
    task.deleted_ms.reset();
    return upsert_task_row(conn, site, task, true);
}

StoreResult<std::size_t> import_task_list(Connection& conn, const std::string& key, const TaskFile& file) {
    auto list = conn.execute(
        "INSERT INTO task_lists (site, agents, next_id) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT (site) DO UPDATE SET next_id = MAX(next_id, excluded.next_id)",
        key, file.agents, next_task_id(file));
    if (!list) return store_fail(std::move(list.error()));
    // Waits survive only while every id keeps its meaning: no task of the file is renumbered.
    std::set<std::string> imported_ids;
    bool renumbered = false;
    std::vector<std::optional<std::uint64_t>> existing_created;
    for (const Task& task : file.tasks) {
        if (file.deleted.contains(task.id)) {
            existing_created.emplace_back();
            continue;
        }
        auto existing = conn.query_optional<std::uint64_t>("SELECT created_ms FROM tasks WHERE site = ?1 AND id = ?2",
                                                           key, task.id);
        if (!existing) return store_fail(std::move(existing.error()));
        // Stored times are clamped, so compare clamped: a second import finds the same task.
        if (*existing && **existing != static_cast<std::uint64_t>(sqlite::clamp_to_int64(task.created_ms)))
            renumbered = true;
        imported_ids.insert(task.id);
        existing_created.push_back(*existing);
    }
    auto with_waits = [&](Task task) {
        if (renumbered)
            task.after.clear();
        else
            std::erase_if(task.after, [&](const std::string& id) { return !imported_ids.contains(id); });
        return task;
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < file.tasks.size(); ++i) {
        const Task& task = file.tasks[i];
        if (file.deleted.contains(task.id)) continue;
        const auto& existing = existing_created[i];
        if (existing) {
            if (*existing == static_cast<std::uint64_t>(sqlite::clamp_to_int64(task.created_ms))) continue;
            auto id = conn.query_value<std::int64_t>(
                "UPDATE task_lists SET next_id = next_id + 1 WHERE site = ?1 RETURNING next_id - 1", key);
            if (!id) return store_fail(std::move(id.error()));
            auto position =
                conn.query_value<std::int64_t>("SELECT COALESCE(MAX(position) + 1, 0) FROM tasks WHERE site = ?1", key);
            if (!position) return store_fail(std::move(position.error()));
            Task moved = with_waits(task);
            moved.id = std::to_string(*id);
            moved.order = *position;
            if (auto s = write_imported_task(conn, key, moved); !s) return store_fail(std::move(s.error()));
        } else {
            if (auto r = conn.execute("INSERT INTO task_lists (site) VALUES (?1) ON CONFLICT (site) DO NOTHING", key); !r)
                return store_fail(std::move(r.error()));
            if (auto s = write_imported_task(conn, key, with_waits(task)); !s)
                return store_fail(std::move(s.error()));
        }
        ++count;
    }
    return count;
}

StoreResult<std::size_t> import_terminals(Connection& conn, const std::vector<TerminalInfo>& terminals) {
    std::size_t added = 0;
    for (const TerminalInfo& t : terminals) {
        auto changed = conn.execute(
            "INSERT OR IGNORE INTO terminals (id, site, title, cwd, cols, rows, started_ms, running, exit_code, "
            "stopped_by_restart)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            t.id, t.site, t.title, t.cwd, t.cols, t.rows, t.started_ms, t.running, t.exit_code, t.stopped_by_restart);
        if (!changed) return store_fail(std::move(changed.error()));
        added += static_cast<std::size_t>(*changed);
    }
    return added;
}

} // namespace

StoreStatus upsert_task_row(Connection& conn, std::string_view site, const Task& task, bool upsert) {
    auto stmt = conn.cached(upsert_sql(upsert));
    if (!stmt) return store_fail(std::move(stmt.error()));
    const bool done = task.status == TaskStatus::done;
    std::optional<std::string> blocked_by, blocked_reason, review_by, review_summary, review_workspace;
    std::optional<std::uint64_t> blocked_ms, review_ms;
    if (task.blocked) {
        blocked_by = task.blocked->by;
        blocked_reason = task.blocked->reason;
        blocked_ms = task.blocked->at_ms;
    }
    if (task.review) {
        review_by = task.review->by;
        review_summary = task.review->summary;
        review_ms = task.review->at_ms;
        review_workspace = task.review->workspace;
    }
    auto bound = (*stmt)->bind_all(site, task.id, task.title, task.notes, done, task.order, task.claimed_by,
                                   task.claimed_until_ms, task.done_by, task.done_at_ms, task.created_ms,
                                   fmt::format("{}", fmt::join(task.after, ",")), to_text(task.status),
                                   to_text(task.priority), fmt::format("{}", fmt::join(task.tags, ",")), blocked_by,
                                   blocked_reason, blocked_ms, task.added_by, review_by, review_summary, review_ms,
                                   review_workspace, task.archived_ms, task.deleted_ms, task.updated_ms);
    if (!bound) return store_fail(std::move(bound.error()));
    auto done_step = (*stmt)->step();
    if (!done_step) return store_fail(std::move(done_step.error()));
    return {};
}

std::vector<fs::path> list_legacy_task_files(const fs::path& tasks_dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(tasks_dir, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        if (it->path().extension() == ".json" && it->is_regular_file(kind_ec)) files.push_back(it->path());
    }
    std::ranges::sort(files);
    return files;
}

StoreResult<ImportOutcome> import_legacy_files(Connection& conn, const fs::path& tasks_dir,
                                               const fs::path& terminals_dir) {
    ImportOutcome outcome;
    for (const fs::path& file : list_legacy_task_files(tasks_dir)) {
        std::string key = file.stem().string();
        if (!is_task_list_key(key)) continue;
        auto text = read_file_text(file);
        auto parsed = text ? parse_task_file(*text) : Result<TaskFile>(std::unexpected(text.error()));
        if (!parsed) {
            outcome.problems.push_back({file, parsed.error().message()});
            continue;
        }
        auto count = import_task_list(conn, key, *parsed);
        if (!count) return store_fail(std::move(count.error()));
        outcome.tasks_files.push_back(file);
        outcome.tasks += *count;
    }
    const fs::path index = terminals_dir / "terminals.json";
    std::error_code ec;
    if (fs::is_regular_file(index, ec)) {
        auto text = read_file_text(index);
        auto parsed = text ? parse_terminals(*text) : Result<std::vector<TerminalInfo>>(std::unexpected(text.error()));
        if (!parsed) {
            outcome.problems.push_back({index, parsed.error().message()});
        } else {
            auto added = import_terminals(conn, *parsed);
            if (!added) return store_fail(std::move(added.error()));
            outcome.terminals = *added;
            outcome.terminals_file = index;
        }
    }
    return outcome;
}

} // namespace wyvel::store
