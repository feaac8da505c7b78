#pragma once
// The chats and their messages in the main store: each routine runs inside a store job, on the
// job's connection.

#include "core/store/records/chat_rows.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::chat {

using json = nlohmann::json;

struct ChatRecord {
    store::ChatRow chat;
    std::vector<json> messages;  // in seq order; a row that isn't JSON is left out
};

std::uint64_t store_now_ms();

store::StoreStatus insert_chat(store::Connection& conn, const std::string& id, const std::string& title,
                               const std::optional<std::string>& site, std::uint64_t now);
store::StoreStatus delete_chat(store::Connection& conn, const std::string& id);
store::StoreResult<std::int64_t> delete_all_chats(store::Connection& conn);
store::StoreResult<std::int64_t> prune_chats(store::Connection& conn, std::uint64_t cutoff);

store::StoreResult<std::optional<ChatRecord>> load_chat(store::Connection& conn, const std::string& id);
// One transaction: the next seq, the message, and the chat's time, model and taint.
store::StoreResult<std::int64_t> append_chat_message(store::Connection& conn, const std::string& id, const json& message,
                                                     const std::optional<std::string>& model, bool tainted,
                                                     std::uint64_t now);

// The chat as clients read it (keys in ascending order); the item leaves out the messages.
json serialize_chat_item(const store::ChatRow& chat);
json serialize_chat(const ChatRecord& record);

} // namespace wyvel::chat
