#include "core/store/records/call_examples.hpp"

namespace wyvel::store {

StoreStatus insert_call_example(Connection& conn, const CallExampleRow& example, std::string_view headers_json) {
    auto saved = sqlite::run_in_transaction(conn, [&](Connection& c) -> sqlite::SqlStatus {
        auto inserted = c.execute(
            "INSERT OR REPLACE INTO call_examples (call, n, status, headers, body, saved_ms) "
            "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM calls WHERE id = ?1)",
            example.call, sqlite::clamp_to_int64(example.n), static_cast<std::int64_t>(example.status), headers_json,
            example.body, sqlite::clamp_to_int64(example.saved_ms));
        if (!inserted) return sqlite::sql_fail(std::move(inserted.error()));
        auto trimmed = c.execute(
            "DELETE FROM call_examples WHERE call = ?1 AND n NOT IN "
            "(SELECT n FROM call_examples WHERE call = ?1 ORDER BY n DESC LIMIT ?2)",
            example.call, call_examples_kept);
        if (!trimmed) return sqlite::sql_fail(std::move(trimmed.error()));
        return {};
    });
    if (!saved) return store_fail(std::move(saved.error()));
    return {};
}

} // namespace wyvel::store
