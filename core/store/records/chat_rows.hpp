#pragma once
// Chat rows of the main store: the chat list, newest first.

#include "core/store/store_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::store {

// One chat without its messages.
struct ChatRow {
    std::string id;
    std::string title;
    std::optional<std::string> model;  // the model the chat last used
    std::optional<std::string> site;   // none: the chat is about every site
    bool tainted = false;              // it has read text the product didn't write
    std::uint64_t created_ms = 0;
    std::uint64_t updated_ms = 0;
    bool operator==(const ChatRow&) const = default;
};

// The columns `chat_from_row` reads, in its order; shared by every read of whole chat rows.
inline constexpr std::string_view chat_columns = "id, title, model, tainted, created_ms, updated_ms, site";

// Reads the current row of a statement that selected `chat_columns` first.
sqlite::SqlResult<ChatRow> chat_from_row(const sqlite::Statement& stmt);

// Every chat, or only those whose site is exactly `site` (an empty text is a site too), most
// recently updated first. Reads only.
StoreResult<std::vector<ChatRow>> select_chats(Connection& conn, const std::optional<std::string>& site);

} // namespace wyvel::store
