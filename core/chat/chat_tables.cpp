#include "core/chat/chat_tables.hpp"

#include "core/codec/json_value.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace wyvel::chat {

std::uint64_t store_now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

store::StoreStatus insert_chat(store::Connection& conn, const std::string& id, const std::string& title,
                               const std::optional<std::string>& site, std::uint64_t now) {
    auto done = conn.execute("INSERT INTO chats (id, title, site, created_ms, updated_ms) VALUES (?1, ?2, ?3, ?4, ?4)",
                             id, title, site, store::sqlite::clamp_to_int64(now));
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

store::StoreStatus delete_chat(store::Connection& conn, const std::string& id) {
    auto done = conn.execute("DELETE FROM chats WHERE id = ?1", id);
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

store::StoreResult<std::int64_t> delete_all_chats(store::Connection& conn) {
    return store::from_sql(conn.execute("DELETE FROM chats"));
}

store::StoreResult<std::int64_t> prune_chats(store::Connection& conn, std::uint64_t cutoff) {
    return store::from_sql(conn.execute("DELETE FROM chats WHERE updated_ms < ?1", store::sqlite::clamp_to_int64(cutoff)));
}

store::StoreResult<std::optional<ChatRecord>> load_chat(store::Connection& conn, const std::string& id) {
    static const std::string head = fmt::format("SELECT {} FROM chats WHERE id = ?1", store::chat_columns);
    std::optional<ChatRecord> out;
    {
        auto stmt = conn.cached(head);
        if (!stmt) return store::store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(id); !b) return store::store_fail(std::move(b.error()));
        auto row = (*stmt)->step();
        if (!row) return store::store_fail(std::move(row.error()));
        if (!*row) return out;
        auto chat = store::chat_from_row(**stmt);
        if (!chat) return store::store_fail(std::move(chat.error()));
        out.emplace(ChatRecord{std::move(*chat), {}});
    }
    auto stmt = conn.cached("SELECT message FROM chat_messages WHERE chat = ?1 ORDER BY seq");
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(id); !b) return store::store_fail(std::move(b.error()));
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return store::store_fail(std::move(more.error()));
        if (!*more) break;
        auto text = (*stmt)->get<std::string>(0);
        if (!text) continue;
        auto value = codec::parse_json(*text).value_or(nlohmann::json::value_t::discarded);
        if (!value.is_discarded()) out->messages.push_back(std::move(value));
    }
    return out;
}

store::StoreResult<std::int64_t> append_chat_message(store::Connection& conn, const std::string& id, const json& message,
                                                     const std::optional<std::string>& model, bool tainted,
                                                     std::uint64_t now) {
    auto work = [&](store::Connection& c) -> store::sqlite::SqlResult<std::int64_t> {
        auto seq = c.query_value<std::int64_t>("SELECT COALESCE(MAX(seq), 0) + 1 FROM chat_messages WHERE chat = ?1", id);
        if (!seq) return seq;
        const auto at = store::sqlite::clamp_to_int64(now);
        const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
        if (auto put = c.execute("INSERT INTO chat_messages (chat, seq, message, created_ms) VALUES (?1, ?2, ?3, ?4)", id,
                                 *seq, text, at);
            !put)
            return store::sqlite::sql_fail(std::move(put.error()));
        if (auto up = c.execute("UPDATE chats SET updated_ms = ?2, model = COALESCE(?3, model), tainted = MAX(tainted, ?4) "
                                "WHERE id = ?1",
                                id, at, model, std::int64_t(tainted ? 1 : 0));
            !up)
            return store::sqlite::sql_fail(std::move(up.error()));
        return seq;
    };
    return store::from_sql(store::sqlite::run_in_transaction(conn, work));
}

json serialize_chat_item(const store::ChatRow& chat) {
    json out = {{"id", chat.id},
                {"title", chat.title},
                {"tainted", chat.tainted},
                {"createdMs", chat.created_ms},
                {"updatedMs", chat.updated_ms}};
    if (chat.model) out["model"] = *chat.model;
    if (chat.site) out["site"] = *chat.site;
    return out;
}

json serialize_chat(const ChatRecord& record) {
    json out = serialize_chat_item(record.chat);
    out["messages"] = record.messages;
    return out;
}

} // namespace wyvel::chat
