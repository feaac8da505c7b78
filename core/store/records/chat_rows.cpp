#include "core/store/records/chat_rows.hpp"

#include <fmt/format.h>

namespace wyvel::store {

sqlite::SqlResult<ChatRow> chat_from_row(const sqlite::Statement& stmt) {
    ChatRow row;
    std::optional<sqlite::SqliteError> failure;
    auto take = [&](int column, auto& member) {
        if (failure) return;
        auto value = stmt.get<std::remove_cvref_t<decltype(member)>>(column);
        if (!value)
            failure = std::move(value.error());
        else
            member = std::move(*value);
    };
    take(0, row.id);
    take(1, row.title);
    take(2, row.model);
    take(3, row.tainted);
    take(4, row.created_ms);
    take(5, row.updated_ms);
    take(6, row.site);
    if (failure) return sqlite::sql_fail(std::move(*failure));
    return row;
}

StoreResult<std::vector<ChatRow>> select_chats(Connection& conn, const std::optional<std::string>& site) {
    static const std::string sql = fmt::format(
        "SELECT {} FROM chats WHERE ?1 IS NULL OR site = ?1 ORDER BY updated_ms DESC", chat_columns);
    auto stmt = conn.cached(sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(site); !b) return store_fail(std::move(b.error()));
    std::vector<ChatRow> chats;
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return store_fail(std::move(more.error()));
        if (!*more) return chats;
        auto row = chat_from_row(**stmt);
        if (!row) return store_fail(std::move(row.error()));
        chats.push_back(std::move(*row));
    }
}

} // namespace wyvel::store
