#include "core/services/running/mongo_wire.hpp"

#include "core/base/utf8.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

namespace wyvel::services {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::atomic<std::int32_t> next_request_id{1};

constexpr std::string_view timed_out = "it didn't answer in time";

MongoWireError protocol(std::string_view phrase) { return {MongoWireError::Kind::protocol, std::string(phrase), 0, 0}; }

template <class T>
void put(std::string& out, T value) {
    static_assert(std::endian::native == std::endian::little);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
T get(std::string_view bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

void write_value(std::string& out, const BsonValue& value);

void write_name(std::string& out, std::string_view name) {
    for (char c : name) {
        if (c != '\0') out.push_back(c);
    }
    out.push_back('\0');
}

constexpr std::uint8_t type_bytes[] = {0x01, 0x02, 0x03, 0x04, 0x08, 0x0A, 0x10, 0x12};

void write_elements(std::string& out, auto&& each) {
    const auto start = out.size();
    put<std::int32_t>(out, 0);
    each();
    out.push_back('\0');
    const auto length = static_cast<std::int32_t>(out.size() - start);
    std::memcpy(out.data() + start, &length, sizeof length);
}

void write_element(std::string& out, std::string_view name, const BsonValue& value) {
    out.push_back(static_cast<char>(type_bytes[value.value.index()]));
    write_name(out, name);
    write_value(out, value);
}

void write_value(std::string& out, const BsonValue& value) {
    std::visit(
        [&out]<class T>(const T& v) {
            if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::int32_t> ||
                          std::is_same_v<T, std::int64_t>) {
                put<T>(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                put<std::int32_t>(out, static_cast<std::int32_t>(v.size() + 1));
                out.append(v);
                out.push_back('\0');
            } else if constexpr (std::is_same_v<T, BsonDocument>) {
                write_bson_document(out, v);
            } else if constexpr (std::is_same_v<T, BsonArray>) {
                write_elements(out, [&] {
                    for (std::size_t i = 0; i < v.items.size(); ++i) write_element(out, std::to_string(i), v.items[i]);
                });
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(v ? '\1' : '\0');
            }
        },
        value.value);
}

bool accepted(const BsonDocument& reply) {
    const auto* ok = reply.find("ok");
    if (!ok) return false;
    if (const auto* d = std::get_if<double>(&ok->value)) return *d == 1.0;
    if (const auto* i = std::get_if<std::int32_t>(&ok->value)) return *i == 1;
    if (const auto* l = std::get_if<std::int64_t>(&ok->value)) return *l == 1;
    if (const auto* b = std::get_if<bool>(&ok->value)) return *b;
    return false;
}

// One connection's exchange, each step run on a private context until the call's deadline.
class Exchange {
public:
    Exchange(std::uint16_t port, Clock::time_point deadline) : port_(port), deadline_(deadline) {}

    std::optional<MongoWireError> connect() {
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port_);
        return run([&](auto done) { socket_.async_connect(endpoint, [done](auto ec) { done(ec); }); });
    }
    std::optional<MongoWireError> send(const std::string& bytes) {
        return run([&](auto done) { asio::async_write(socket_, asio::buffer(bytes), [done](auto ec, auto) { done(ec); }); });
    }
    std::optional<MongoWireError> receive(std::string& into, std::size_t size) {
        into.resize(size);
        return run([&](auto done) {
            asio::async_read(socket_, asio::buffer(into), [done](auto ec, auto) { done(ec); });
        });
    }
    MongoWireError io_error(std::string text) const { return {MongoWireError::Kind::io, std::move(text), port_, 0}; }

private:
    template <class Start>
    std::optional<MongoWireError> run(Start start) {
        if (Clock::now() >= deadline_) return io_error(std::string(timed_out));
        std::optional<boost::system::error_code> result;
        start([&result](boost::system::error_code ec) { result = ec; });
        io_.restart();
        while (!result && io_.run_one_until(deadline_) > 0) {
        }
        if (!result) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            io_.restart();
            io_.run();
            return io_error(std::string(timed_out));
        }
        if (*result) return io_error(result->message());
        return std::nullopt;
    }

    std::uint16_t port_;
    Clock::time_point deadline_;
    asio::io_context io_{1};
    tcp::socket socket_{io_};
};

} // namespace

const BsonValue* BsonDocument::find(std::string_view name) const {
    for (const auto& element : elements) {
        if (element.name == name) return &element.value;
    }
    return nullptr;
}

BsonDocument& BsonDocument::add(std::string name, BsonValue value) {
    elements.push_back({std::move(name), std::move(value)});
    return *this;
}

std::string MongoWireError::display() const {
    switch (kind) {
    case Kind::io: return fmt::format("Couldn't reach MongoDB on 127.0.0.1:{}: {}", port, text);
    case Kind::refused: return fmt::format("MongoDB said: {}", text);
    case Kind::protocol: return fmt::format("MongoDB's reply couldn't be read: {}", text);
    case Kind::unread_type:
        return fmt::format("MongoDB's reply has a value Quenlo doesn't read (BSON type 0x{:02x})", type_byte);
    }
    return text;
}

void write_bson_document(std::string& out, const BsonDocument& document) {
    write_elements(out, [&] {
        for (const auto& element : document.elements) write_element(out, element.name, element.value);
    });
}

MongoResult<BsonDocument> read_bson_document(std::string_view bytes, std::size_t& pos, std::size_t depth,
                                             std::size_t& budget) {
    constexpr std::string_view cut_short = "a value cut short";
    if (depth > bson_max_depth) return std::unexpected(protocol("a document nested too deeply"));
    if (pos > bytes.size() || bytes.size() - pos < 4) return std::unexpected(protocol(cut_short));
    const auto length = get<std::int32_t>(bytes, pos);
    if (length < 0) return std::unexpected(protocol("a negative document length"));
    if (length <= 4) return std::unexpected(protocol("a document too short"));
    if (static_cast<std::size_t>(length) > bytes.size() - pos) return std::unexpected(protocol(cut_short));
    const std::size_t end = pos + static_cast<std::size_t>(length);
    const auto inside = bytes.substr(0, end);
    std::size_t at = pos + 4;
    BsonDocument document;
    while (at < end) {
        const auto type = static_cast<std::uint8_t>(bytes[at++]);
        if (type == 0) {
            if (at != end) return std::unexpected(protocol("a document whose length doesn't match"));
            pos = end;
            return document;
        }
        if (budget == 0) return std::unexpected(protocol("a reply with too many values"));
        --budget;
        const auto nul = inside.find('\0', at);
        if (nul == std::string_view::npos) return std::unexpected(protocol("a name without its end"));
        const auto name = inside.substr(at, nul - at);
        if (!is_utf8(name)) return std::unexpected(protocol("a name that isn't UTF-8"));
        at = nul + 1;
        auto fixed = [&](std::size_t width) { return end - at >= width; };
        BsonValue value;
        switch (type) {
        case 0x01:
            if (!fixed(8)) return std::unexpected(protocol(cut_short));
            value.value = get<double>(bytes, at);
            at += 8;
            break;
        case 0x10:
            if (!fixed(4)) return std::unexpected(protocol(cut_short));
            value.value = get<std::int32_t>(bytes, at);
            at += 4;
            break;
        case 0x12:
            if (!fixed(8)) return std::unexpected(protocol(cut_short));
            value.value = get<std::int64_t>(bytes, at);
            at += 8;
            break;
        case 0x0A: value.value = BsonNull{}; break;
        case 0x08: {
            if (!fixed(1)) return std::unexpected(protocol(cut_short));
            const auto b = bytes[at++];
            if (b != 0 && b != 1) return std::unexpected(protocol("a bool that isn't 0 or 1"));
            value.value = b == 1;
            break;
        }
        case 0x02: {
            if (!fixed(4)) return std::unexpected(protocol(cut_short));
            const auto size = get<std::int32_t>(bytes, at);
            at += 4;
            if (size < 1) return std::unexpected(protocol("a string length out of range"));
            if (!fixed(static_cast<std::size_t>(size))) return std::unexpected(protocol(cut_short));
            const auto text = inside.substr(at, static_cast<std::size_t>(size));
            if (text.back() != '\0') return std::unexpected(protocol("a string without its end"));
            const auto body = text.substr(0, text.size() - 1);
            if (!is_utf8(body)) return std::unexpected(protocol("a string that isn't UTF-8"));
            value.value = std::string(body);
            at += static_cast<std::size_t>(size);
            break;
        }
        case 0x03:
        case 0x04: {
            auto nested = read_bson_document(inside, at, depth + 1, budget);
            if (!nested) return std::unexpected(std::move(nested.error()));
            if (type == 0x03) {
                value.value = std::move(*nested);
            } else {
                BsonArray array;
                for (auto& element : nested->elements) array.items.push_back(std::move(element.value));
                value.value = std::move(array);
            }
            break;
        }
        default: return std::unexpected(MongoWireError{MongoWireError::Kind::unread_type, {}, 0, type});
        }
        document.elements.push_back({std::string(name), std::move(value)});
    }
    return std::unexpected(protocol(cut_short));
}

MongoResult<BsonDocument> mongo_wire_call(std::uint16_t port, std::string_view database, BsonDocument command,
                                          std::chrono::milliseconds limit) {
    command.add("$db", BsonValue{std::string(database)});
    const std::int32_t request_id = next_request_id.fetch_add(1, std::memory_order_relaxed);
    Exchange exchange(port, Clock::now() + limit);

    std::string body;
    write_bson_document(body, command);
    std::string message;
    put<std::int32_t>(message, static_cast<std::int32_t>(body.size() + 21));
    put<std::int32_t>(message, request_id);
    put<std::int32_t>(message, 0);
    put<std::int32_t>(message, op_msg_code);
    put<std::uint32_t>(message, 0);
    message.push_back('\0');
    message += body;

    if (auto failed = exchange.connect()) return std::unexpected(std::move(*failed));
    if (auto failed = exchange.send(message)) return std::unexpected(std::move(*failed));
    std::string header;
    if (auto failed = exchange.receive(header, 16)) return std::unexpected(std::move(*failed));
    const auto length = std::max<std::int32_t>(get<std::int32_t>(header, 0), 0);
    if (length < 26 || length > max_mongo_message) return std::unexpected(protocol("a message length out of range"));
    if (get<std::int32_t>(header, 12) != op_msg_code) return std::unexpected(protocol("a reply that isn't an OP_MSG"));
    std::string rest;
    if (auto failed = exchange.receive(rest, static_cast<std::size_t>(length) - 16))
        return std::unexpected(std::move(*failed));
    const auto flags = get<std::uint32_t>(rest, 0);
    // A checksum is left unread and unverified.
    std::string_view sections(rest);
    if (flags & 1u) sections.remove_suffix(4);
    if (static_cast<std::uint8_t>(sections[4]) != 0) return std::unexpected(protocol("a reply without a body"));
    std::size_t at = 5;
    std::size_t budget = bson_element_budget;
    auto reply = read_bson_document(sections, at, 0, budget);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (get<std::int32_t>(header, 8) != request_id) return std::unexpected(protocol("a reply to another request"));
    if (accepted(*reply)) return std::move(*reply);
    const auto* errmsg = reply->find("errmsg");
    if (const auto* text = errmsg ? std::get_if<std::string>(&errmsg->value) : nullptr)
        return std::unexpected(MongoWireError{MongoWireError::Kind::refused, *text, port, 0});
    return std::unexpected(
        MongoWireError{MongoWireError::Kind::refused, "it refused the command without saying why", port, 0});
}

} // namespace wyvel::services
