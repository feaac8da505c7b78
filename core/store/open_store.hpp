#pragma once
// Bringing the main store up at engine start: its folders, the checked and migrated wyvel.db, the
// one-time import of old files, and the notices the user gets about it.

#include "core/store/store_handle.hpp"
#include "core/store/records/task_rows.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::store {

// What the owners of other tables hand to the opening.
struct StoreOpenOptions {
    // Fills the notes' title keys, tags, links and picture references inside the migration that
    // adds them; a failure fails the migration.
    std::function<StoreStatus(Connection&)> reindex_notes;
    // Tidy-ups of the files kept beside the database (webhook bodies, note pictures), run in
    // order after the migrations and before the database thread starts. They log their own
    // failures.
    std::vector<std::function<void(Connection&)>> before_start;
};

struct OpenedStore {
    std::vector<std::string> notices;  // the recovery message first, then one per import problem
    StoreHandle handle;
};

// Opens <data>/db/wyvel.db (recovering a damaged file), migrates it to the current schema version,
// imports the old task and terminal files once and starts the "wyvel db" thread.
StoreResult<OpenedStore> open_store(const std::filesystem::path& data_dir, const StoreOpenOptions& options = {});

// A notice for the user at start-up, under a key.
struct StartupNotice {
    std::string text;
    std::string key;
};

// The engine's entry: opens the store and files its notices ("store:open:{i}"), or one notice
// ("store:open") that says what works without it; then the daemon runs without a main store.
std::optional<StoreHandle> store_unavailable_notice(const std::filesystem::path& data_dir,
                                                    std::vector<StartupNotice>& notices,
                                                    const StoreOpenOptions& options = {});

// <data>/db/blobs: large bodies named by their SHA-256. Creates nothing.
std::filesystem::path store_blob_dir(const std::filesystem::path& data_dir);

// Creates the folder with its parents and limits it to the current user. Only a failure to
// create it is an error (Io with the folder).
StoreStatus restrict_to_current_user(const std::filesystem::path& folder);

// The sentence for an old file that couldn't be imported; logs "couldn't import a file".
std::string import_problem_notice(const ImportProblem& problem);
std::vector<std::string> old_file_import_notices(const std::vector<ImportProblem>& problems);

} // namespace wyvel::store
