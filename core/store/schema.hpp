#pragma once
// The main store's schema: its numbered migrations and the runner that applies them.
// `PRAGMA user_version` is the number of migrations applied.

#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace wyvel::store {

inline constexpr int schema_version = 13;

// The migration texts in order; entry n (from 1) brings `user_version` to n.
std::span<const std::string_view> migration_texts();

// Code that runs inside the migration transaction right after an entry's text.
struct MigrationSteps {
    // After entry 12: filling the notes' title keys, tags, links and picture references.
    std::function<StoreStatus(Connection&)> after_note_index;
};

// Applies the entries from the current version up to `target` in one deferred transaction and
// sets `user_version` to `target`. Any failure rolls everything back and answers Migration.
// `target` is below schema_version only in tests that build older files.
StoreStatus migrate(Connection& conn, const MigrationSteps& steps, int target = schema_version);

} // namespace wyvel::store
