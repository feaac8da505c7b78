#include "core/services/running/mongo_wire.hpp"

#include "tests/support/mongo_test_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace wyvel::services {
namespace {

using testing::MongoTestServer;
using Kind = MongoWireError::Kind;

std::string encode(const BsonDocument& document) {
    std::string out;
    write_bson_document(out, document);
    return out;
}

MongoResult<BsonDocument> decode(const std::string& bytes) {
    std::size_t at = 0;
    std::size_t budget = bson_element_budget;
    return read_bson_document(bytes, at, 0, budget);
}

BsonValue v(auto value) { return BsonValue{value}; }

BsonDocument doc(std::vector<BsonElement> elements) { return BsonDocument{std::move(elements)}; }

MongoWireError phrase(std::string text) { return {Kind::protocol, std::move(text), 0, 0}; }

// A raw document: the length, the given element bytes, and the closing NUL.
std::string raw(const std::string& elements) {
    std::string out(4, '\0');
    out += elements;
    out.push_back('\0');
    const auto length = static_cast<std::int32_t>(out.size());
    std::memcpy(out.data(), &length, 4);
    return out;
}

TEST(Bson, EveryKindRoundTripsInOrderWithDuplicates) {
    BsonDocument nested = doc({{"x", v(std::int64_t{-5})}});
    BsonArray array{{v(std::string("a")), v(true), v(BsonNull{})}};
    auto original = doc({{"d", v(2.5)},
                         {"s", v(std::string("h\0i", 3))},
                         {"doc", v(nested)},
                         {"arr", v(array)},
                         {"b", v(false)},
                         {"n", v(BsonNull{})},
                         {"i", v(std::int32_t{7})},
                         {"l", v(std::int64_t{1} << 40)},
                         {"i", v(std::int32_t{8})}});
    auto decoded = decode(encode(original));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    ASSERT_EQ(decoded->elements.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(decoded->elements[i].name, original.elements[i].name);
        EXPECT_EQ(decoded->elements[i].value.value.index(), original.elements[i].value.value.index());
    }
    EXPECT_EQ(std::get<std::string>(decoded->elements[1].value.value), std::string("h\0i", 3));
    EXPECT_EQ(std::get<std::int32_t>(decoded->find("i")->value), 7) << "the first of two names wins";
    EXPECT_EQ(std::get<BsonArray>(decoded->find("arr")->value).items.size(), 3u);
    // Arrays go out as documents named by their indexes; NUL bytes leave names.
    EXPECT_EQ(encode(doc({{std::string("a\0b", 3), v(BsonArray{{v(std::int32_t{1})}})}})),
              raw(std::string("\x04" "ab\0", 4) + raw(std::string("\x10" "0\0\1\0\0\0", 7))));
}

TEST(Bson, BrokenDocumentsAreNamed) {
    const std::string i32 = std::string("\x10" "a\0\1\0\0\0", 7);
    struct Case {
        std::string bytes;
        MongoWireError expected;
    };
    std::string cut = raw(i32);
    cut.pop_back();
    const std::vector<Case> cases = {
        {"\x05\0\0", phrase("a value cut short")},
        {std::string("\xff\xff\xff\xff\0", 5), phrase("a negative document length")},
        {std::string("\x04\0\0\0", 4), phrase("a document too short")},
        {cut, phrase("a value cut short")},
        {std::string("\x0a\0\0\0\0\0\0\0\0\0", 10), phrase("a document whose length doesn't match")},
        {std::string("\x07\0\0\0\x10" "ab", 7), phrase("a name without its end")},
        {raw(std::string("\x0a\xff\0", 3)), phrase("a name that isn't UTF-8")},
        {raw(std::string("\x08" "b\0\2", 4)), phrase("a bool that isn't 0 or 1")},
        {raw(std::string("\x02s\0\0\0\0\0", 7)), phrase("a string length out of range")},
        {raw(std::string("\x02s\0\2\0\0\0xy", 9)), phrase("a string without its end")},
        {raw(std::string("\x02s\0\2\0\0\0\xff\0", 9)), phrase("a string that isn't UTF-8")},
        {raw(std::string("\x02s\0\x09\0\0\0x\0", 9)), phrase("a value cut short")},
        {raw(std::string("\x01" "d\0\0\0", 5)), phrase("a value cut short")},
        {raw(std::string("\x04" "a\0", 3) + raw(std::string("\x07" "0\0", 3) + std::string(12, '\0'))),
         MongoWireError{Kind::unread_type, {}, 0, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.text);
        auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.expected);
    }
    EXPECT_EQ((MongoWireError{Kind::unread_type, {}, 0, 0x07}).display(),
              "MongoDB's reply has a value Quenlo doesn't read (BSON type 0x07)");
}

TEST(Bson, NestingAndTheElementBudgetAreBounded) {
    auto nested = [](int levels) {
        BsonDocument inner;
        for (int i = 0; i < levels; ++i) inner = doc({{"n", v(std::move(inner))}});
        return encode(inner);
    };
    EXPECT_TRUE(decode(nested(128)).has_value());
    EXPECT_EQ(decode(nested(129)).error(), phrase("a document nested too deeply"));

    BsonArray many;
    many.items.assign(bson_element_budget - 1, v(BsonNull{}));
    EXPECT_TRUE(decode(encode(doc({{"a", v(many)}}))).has_value());
    many.items.push_back(v(BsonNull{}));
    EXPECT_EQ(decode(encode(doc({{"a", v(many)}}))).error(), phrase("a reply with too many values"));
}

class MongoCall : public ::testing::Test {
protected:
    // Answers every request with `body` (encoded), to its own id unless told otherwise.
    static MongoTestServer::Handler answer(BsonDocument body, std::uint32_t flags = 0) {
        return [body = encode(body), flags](const std::string& request) -> std::optional<std::string> {
            return MongoTestServer::reply(MongoTestServer::request_id(request), body, flags);
        };
    }
    static MongoResult<BsonDocument> ping(std::uint16_t port) {
        return mongo_wire_call(port, "admin", doc({{"ping", v(std::int32_t{1})}}));
    }
};

TEST_F(MongoCall, TheCommandGoesOutWithItsDatabaseLast) {
    MongoTestServer server(answer(doc({{"ok", v(1.0)}, {"x", v(std::string("y"))}})));
    auto reply = mongo_wire_call(server.port(), "shop",
                                 doc({{std::string("drop\0Database", 13), v(std::int32_t{1})}, {"note", v(std::string("a\0b", 3))}}));
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(std::get<std::string>(reply->find("x")->value), "y");
    const auto sent = server.requests().at(0);
    auto body = decode(MongoTestServer::request_body(sent));
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->elements.size(), 3u);
    EXPECT_EQ(body->elements[0].name, "dropDatabase");
    EXPECT_EQ(std::get<std::string>(body->elements[1].value.value), std::string("a\0b", 3));
    EXPECT_EQ(body->elements[2].name, "$db");
    EXPECT_EQ(std::get<std::string>(body->elements[2].value.value), "shop");
    EXPECT_EQ(sent.size(), MongoTestServer::request_body(sent).size() + 21);

    // Each call takes its own id.
    ASSERT_TRUE(ping(server.port()).has_value());
    EXPECT_NE(MongoTestServer::request_id(server.requests().at(1)), MongoTestServer::request_id(sent));
}

TEST_F(MongoCall, OnlyAnOkOfOneIsAccepted) {
    const std::vector<std::pair<BsonValue, bool>> oks = {
        {v(1.0), true}, {v(std::int32_t{1}), true}, {v(std::int64_t{1}), true}, {v(true), true},
        {v(0.0), false}, {v(false), false}, {v(std::string("1")), false}, {v(std::nan("")), false},
    };
    for (const auto& [ok, good] : oks) {
        MongoTestServer server(answer(doc({{"ok", ok}})));
        auto reply = ping(server.port());
        EXPECT_EQ(reply.has_value(), good) << ok.value.index();
        if (!good) {
            EXPECT_EQ(reply.error().display(), "MongoDB said: it refused the command without saying why");
        }
    }
    MongoTestServer said(answer(doc({{"ok", v(0.0)}, {"errmsg", v(std::string("not master"))}, {"errmsg", v(1.0)}})));
    EXPECT_EQ(ping(said.port()).error().display(), "MongoDB said: not master");
    MongoTestServer numeric(answer(doc({{"errmsg", v(2.0)}, {"errmsg", v(std::string("later"))}})));
    EXPECT_EQ(ping(numeric.port()).error().text, "it refused the command without saying why");
}

TEST_F(MongoCall, BrokenRepliesAndSilentServersFail) {
    // A checksum is left out of the document and never checked.
    MongoTestServer checksum(answer(doc({{"ok", v(1.0)}}), 1));
    EXPECT_TRUE(ping(checksum.port()).has_value());

    auto with = [](std::function<std::string(const std::string&)> make) {
        return [make](const std::string& request) -> std::optional<std::string> { return make(request); };
    };
    const std::string ok_body = encode(doc({{"ok", v(1.0)}}));
    auto sized = [&](std::int32_t length) {
        return with([length, ok_body](const std::string& request) {
            auto message = MongoTestServer::reply(MongoTestServer::request_id(request), ok_body);
            std::memcpy(message.data(), &length, 4);
            return message;
        });
    };
    for (std::int32_t length : {25, 16'793'601, -3}) {
        MongoTestServer server(sized(length));
        EXPECT_EQ(ping(server.port()).error(), phrase("a message length out of range")) << length;
    }
    // 26 passes the header check; the body it announces is too short for a document.
    MongoTestServer smallest(sized(26));
    EXPECT_EQ(ping(smallest.port()).error(), phrase("a value cut short"));

    MongoTestServer other(with([&](const std::string& request) {
        return MongoTestServer::reply(MongoTestServer::request_id(request) + 1, ok_body);
    }));
    EXPECT_EQ(ping(other.port()).error(), phrase("a reply to another request"));
    MongoTestServer not_msg(with([&](const std::string& request) {
        auto message = MongoTestServer::reply(MongoTestServer::request_id(request), ok_body);
        message[12] = 1;
        return message;
    }));
    EXPECT_EQ(ping(not_msg.port()).error(), phrase("a reply that isn't an OP_MSG"));
    MongoTestServer no_body(with([&](const std::string& request) {
        auto message = MongoTestServer::reply(MongoTestServer::request_id(request), ok_body);
        message[20] = 1;
        return message;
    }));
    EXPECT_EQ(ping(no_body.port()).error(), phrase("a reply without a body"));
    MongoTestServer object_id(with([&](const std::string& request) {
        return MongoTestServer::reply(
            MongoTestServer::request_id(request),
            raw(std::string("\x01ok\0\0\0\0\0\0\0\xf0\x3f", 12) + std::string("\x04" "a\0", 3) +
                raw(std::string("\x07" "0\0", 3) + std::string(12, '\0'))));
    }));
    EXPECT_EQ(ping(object_id.port()).error().type_byte, 0x07);

    MongoTestServer silent([](const std::string&) { return std::nullopt; });
    auto quiet = mongo_wire_call(silent.port(), "admin", doc({{"ping", v(std::int32_t{1})}}),
                                 std::chrono::milliseconds(300));
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error().display(),
              "Couldn't reach MongoDB on 127.0.0.1:" + std::to_string(silent.port()) + ": it didn't answer in time");
}

TEST_F(MongoCall, ANothingListeningPortIsAnIoError) {
    std::uint16_t port = 0;
    {
        MongoTestServer gone(answer(doc({})));
        port = gone.port();
    }
    auto reply = ping(port);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, Kind::io);
    EXPECT_TRUE(reply.error().display().starts_with("Couldn't reach MongoDB on 127.0.0.1:" + std::to_string(port) + ": "));
}

} // namespace
} // namespace wyvel::services
