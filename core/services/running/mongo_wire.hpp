#pragma once
// A small blocking client that sends one command document to a local MongoDB server and returns
// its reply: OP_MSG only, no handshake, no authentication, and only the eight BSON kinds the
// daemon's commands and their replies use. Written by hand because the decoding must keep to
// fixed limits (nesting, element count, message size) and name each fault in its own words,
// which a general BSON library doesn't give. Calls block: run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::services {

struct BsonValue;
struct BsonElement;

// Elements keep the order they were written or read in, duplicates included.
struct BsonDocument {
    std::vector<BsonElement> elements;

    // The first element of that name.
    const BsonValue* find(std::string_view name) const;
    BsonDocument& add(std::string name, BsonValue value);
};

struct BsonArray {
    std::vector<BsonValue> items;
};

struct BsonNull {
    bool operator==(const BsonNull&) const = default;
};

struct BsonValue {
    // In the order of the kinds: Double, String, Document, Array, Bool, Null, Int32, Int64.
    std::variant<double, std::string, BsonDocument, BsonArray, bool, BsonNull, std::int32_t, std::int64_t> value;
};

struct BsonElement {
    std::string name;
    BsonValue value;
};

struct MongoWireError {
    enum class Kind : std::uint8_t { io, protocol, unread_type, refused };
    Kind kind = Kind::io;
    std::string text; // the system's error, the fixed phrase, or the server's message
    std::uint16_t port = 0;
    std::uint8_t type_byte = 0;

    // The sentence shown inside "{step} failed: {text}".
    std::string display() const;
    bool operator==(const MongoWireError&) const = default;
};

template <class T>
using MongoResult = std::expected<T, MongoWireError>;

inline constexpr std::size_t bson_max_depth = 128;
inline constexpr std::size_t bson_element_budget = 100'000;
inline constexpr std::int32_t op_msg_code = 2013;
inline constexpr std::int32_t max_mongo_message = 16 * 1024 * 1024 + 16 * 1024;

void write_bson_document(std::string& out, const BsonDocument& document);
// Decodes the document that starts at `pos`, moving `pos` past it. `budget` is shared by every
// document and array of one reply.
MongoResult<BsonDocument> read_bson_document(std::string_view bytes, std::size_t& pos, std::size_t depth,
                                             std::size_t& budget);

// Sends `command` (with "$db" appended) to 127.0.0.1:port; the whole reply when the server
// accepted it. Connecting, sending and receiving together end within `limit`.
MongoResult<BsonDocument> mongo_wire_call(std::uint16_t port, std::string_view database, BsonDocument command,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace wyvel::services
