#include "core/client/typed.hpp"

#include <gtest/gtest.h>

namespace wyvel::client {
namespace {

struct Health {
    bool ok = false;
    std::string version;
};
BOOST_DESCRIBE_STRUCT(Health, (), (ok, version))

TEST(TypedAnswers, RecordsFromAnswerValues) {
    auto health = decode_answer<Health>(nlohmann::json::parse(R"({"ok":true,"version":"1.2","extra":[1]})"));
    ASSERT_TRUE(health);
    EXPECT_TRUE(health->ok);
    EXPECT_EQ(health->version, "1.2");

    // An empty answer reads as null, which a record can't be.
    auto empty = decode_answer<Health>(nullptr);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ClientError::Kind::transport);
    EXPECT_EQ(empty.error().text(), "couldn't talk to Quenlo: invalid type: string \"\", expected struct Health");

    // A number answer tried as its text: a string record reads it.
    auto text = decode_answer<std::string>(nlohmann::json(42));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "42");
    auto wrong = decode_answer<Health>(nlohmann::json("ok"));
    EXPECT_FALSE(wrong);
}

} // namespace
} // namespace wyvel::client
