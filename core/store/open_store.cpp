#include "core/store/open_store.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/recovery.hpp"
#include "core/store/schema.hpp"

#include <fmt/format.h>

#include <system_error>

namespace wyvel::store {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "wyvel::store";

constexpr std::string_view until_text =
    "Until then, webhook deliveries are kept in memory until Quenlo restarts, tasks and terminals use their files, and "
    "the Monitor keeps only what it sees while Quenlo runs.";

bool import_due(const fs::path& data_dir) {
    std::error_code ec;
    return fs::is_regular_file(data_dir / "terminals" / "terminals.json", ec) ||
           !list_legacy_task_files(data_dir / "tasks").empty();
}

// A free name for `dest`: itself, or beside it with the tag "again" when taken.
fs::path free_destination(const fs::path& dest) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dest, ec))) return platform::set_aside_path(dest, "again");
    return dest;
}

// Moves the files an import read out of the way, so that the next start finds nothing to import.
// Runs only after the import's transaction committed.
void set_imported_files_aside(const fs::path& data_dir, const ImportOutcome& outcome) {
    if (!outcome.tasks_files.empty()) {
        const fs::path imported = data_dir / "tasks.imported";
        if (auto s = restrict_to_current_user(imported); !s) {
            log::warn(log_target, "couldn't make tasks.imported", {{"error", s.error().text()}});
        } else {
            for (const fs::path& file : outcome.tasks_files) {
                fs::path dest = free_destination(imported / file.filename());
                if (auto s = platform::rename_retrying(file, dest); !s) {
                    log::warn(log_target, "couldn't move an imported task list aside",
                              {{"file", file.string()}, {"error", s.error().message()}});
                    continue;
                }
                platform::make_private(dest, false);
            }
            std::error_code ec;
            fs::remove(data_dir / "tasks", ec);  // only when empty
        }
    }
    if (outcome.terminals_file) {
        fs::path dest = free_destination(outcome.terminals_file->parent_path() / "terminals.json.imported");
        if (auto s = platform::rename_retrying(*outcome.terminals_file, dest); !s)
            log::warn(log_target, "couldn't move the imported terminals index aside", {{"error", s.error().message()}});
    }
    if (outcome.tasks + outcome.terminals > 0)
        log::info(log_target, "imported task lists and terminals into Quenlo's database",
                  {{"tasks", outcome.tasks}, {"terminals", outcome.terminals}});
}

} // namespace

fs::path store_blob_dir(const fs::path& data_dir) {
    return data_dir / "db" / "blobs";
}

StoreStatus restrict_to_current_user(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return store_fail(StoreError::io(folder, ec));
    platform::make_private(folder, true);
    return {};
}

std::string import_problem_notice(const ImportProblem& problem) {
    log::warn(log_target, "couldn't import a file", {{"file", problem.file.string()}, {"why", problem.why}});
    std::string_view what = problem.file.filename() == "terminals.json" ? "its terminals weren't" : "its tasks weren't";
    return fmt::format(
        "{} couldn't be read, so {} moved into Quenlo's database. It's kept where it is: fix it or remove it, then "
        "restart Quenlo.",
        problem.file.string(), what);
}

std::vector<std::string> old_file_import_notices(const std::vector<ImportProblem>& problems) {
    std::vector<std::string> notices;
    notices.reserve(problems.size());
    for (const auto& p : problems) notices.push_back(import_problem_notice(p));
    return notices;
}

StoreResult<OpenedStore> open_store(const fs::path& data_dir, const StoreOpenOptions& options) {
    const fs::path db_dir = data_dir / "db";
    for (const fs::path& folder : {db_dir, db_dir / "blobs", db_dir / "note-images"}) {
        if (auto s = restrict_to_current_user(folder); !s) return store_fail(std::move(s.error()));
    }

    std::vector<std::string> notices;
    const fs::path db = db_dir / "wyvel.db";
    auto opened = apply_pragmas(db);
    if (!opened && opened.error().kind == StoreError::Kind::corrupt) {
        auto recovered = recover_damaged_store(db, opened.error().detail);
        if (!recovered) return store_fail(std::move(recovered.error()));
        notices.push_back(std::move(recovered->message));
        opened = std::move(recovered->conn);
    }
    if (!opened) return store_fail(std::move(opened.error()));
    Connection conn = std::move(*opened);

    auto version = read_pragma_value<std::int64_t>(conn, "PRAGMA user_version");
    if (!version) return store_fail(std::move(version.error()));
    if (*version > schema_version) return store_fail(StoreError::newer());
    if (*version >= 1 && *version < schema_version) {
        if (auto s = save_daily_copy(conn, db_dir / fmt::format("wyvel.db.bak-v{}", *version)); !s)
            return store_fail(std::move(s.error()));
    }

    MigrationSteps steps;
    steps.after_note_index = options.reindex_notes;
    if (auto s = migrate(conn, steps); !s) return store_fail(std::move(s.error()));

    // Into the finished tables: the lists the daemon kept in files without its database hold
    // whole board tasks, which an older table shape would cut down.
    std::optional<ImportOutcome> outcome;
    const fs::path tasks_dir = data_dir / "tasks";
    const fs::path terminals_dir = data_dir / "terminals";
    if (import_due(data_dir)) {
        auto tx = sqlite::Transaction::begin(conn);
        if (!tx) return store_fail(std::move(tx.error()));
        auto imported = import_legacy_files(conn, tasks_dir, terminals_dir);
        if (!imported) return store_fail(std::move(imported.error()));
        if (auto s = tx->commit(); !s) return store_fail(std::move(s.error()));
        outcome = std::move(*imported);
    }
    if (outcome) {
        set_imported_files_aside(data_dir, *outcome);
        for (auto& notice : old_file_import_notices(outcome->problems)) notices.push_back(std::move(notice));
    }

    for (const auto& tidy : options.before_start) tidy(conn);
    return OpenedStore{std::move(notices), start_store_thread(std::move(conn), db_dir, "wyvel db")};
}

std::optional<StoreHandle> store_unavailable_notice(const fs::path& data_dir, std::vector<StartupNotice>& notices,
                                                    const StoreOpenOptions& options) {
    auto opened = open_store(data_dir, options);
    if (opened) {
        for (std::size_t i = 0; i < opened->notices.size(); ++i)
            notices.push_back({std::move(opened->notices[i]), fmt::format("store:open:{}", i)});
        return std::move(opened->handle);
    }
    const StoreError& e = opened.error();
    log::error(log_target, "couldn't open Quenlo's database", {{"error", e.text()}});
    std::string text;
    if (e.kind == StoreError::Kind::newer || e.kind == StoreError::Kind::foreign) {
        text = fmt::format("{} {}", e.text(), until_text);
    } else {
        text = fmt::format(
            "Quenlo couldn't open its database ({}). {} Check there's free disk space and that you can write to {}, "
            "then restart Quenlo.",
            e.text(), until_text, (data_dir / "db").string());
    }
    notices.push_back({std::move(text), "store:open"});
    return std::nullopt;
}

} // namespace wyvel::store
