#include "core/client/typed.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wyvel::client {
namespace {

struct Health {
    bool ok = false;
    std::string version;
};
BOOST_DESCRIBE_STRUCT(Health, (), (ok, version))

}  // namespace
}  // namespace wyvel::client

template <>
struct wyvel::codec::Options<wyvel::client::Health> {
    static constexpr FieldOption fields[] = {{.member = "ok", .required = true}};
};

namespace wyvel::client {
namespace {

std::string failure(const auto& result) { return result ? std::string("<read>") : result.error().text(); }

TEST(TypedAnswers, EachResultKindReadsTheBodyOrQuotesIt) {
    auto health = read_answer<Health>(R"( {"version":"1.2","extra":[1,{"deep":[]}],"ok":true} )");
    ASSERT_TRUE(health);
    EXPECT_TRUE(health->ok);
    EXPECT_EQ(health->version, "1.2");

    struct Case {
        std::string body;
        std::string record;    // read as Health
        std::string list;      // read as a list of Health
        std::string text;      // read as a text; "=" prefix: the text read
    };
    const std::string prefix = "couldn't talk to Quenlo: ";
    const Case cases[] = {
        {"", "invalid type: null, expected struct Health", "invalid type: null, expected a sequence",
         "invalid type: null, expected a string"},
        // The reader's own message (a missing member) is dropped for the quoted body.
        {R"({"version":"1"})", R"(invalid type: string "{\"version\":\"1\"}", expected struct Health)",
         R"(invalid type: string "{\"version\":\"1\"}", expected a sequence)", R"(={"version":"1"})"},
        {R"({"ok":true} x)", R"(invalid type: string "{\"ok\":true} x", expected struct Health)",
         R"(invalid type: string "{\"ok\":true} x", expected a sequence)", R"(={"ok":true} x)"},
        {"<html>\tbad \xFF</html>", "invalid type: string \"<html>\\tbad \xEF\xBF\xBD</html>\", expected struct Health",
         "invalid type: string \"<html>\\tbad \xEF\xBF\xBD</html>\", expected a sequence", "=<html>\tbad \xEF\xBF\xBD</html>"},
        // A JSON string is no record either: the second try quotes the body as sent, quotes and all.
        {R"("quoted")", R"(invalid type: string "\"quoted\"", expected struct Health)",
         R"(invalid type: string "\"quoted\"", expected a sequence)", "=quoted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(read_answer<Health>(c.body)), prefix + c.record) << c.body;
        EXPECT_EQ(failure(read_answer<std::vector<Health>>(c.body)), prefix + c.list) << c.body;
        auto text = read_answer<std::string>(c.body);
        if (c.text.starts_with('=')) {
            ASSERT_TRUE(text) << c.body;
            EXPECT_EQ(*text, c.text.substr(1));
        } else {
            EXPECT_EQ(failure(text), prefix + c.text);
        }
    }
    auto list = read_answer<std::vector<Health>>(R"([{"ok":true},[false,"2"]])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].version, "2");
}

TEST(TypedAnswers, ValuesFollowTheSameRules) {
    EXPECT_TRUE(answer_value("").is_null());
    EXPECT_EQ(answer_value(" [1, {\"a\": 2}] \r\n"), nlohmann::json::parse("[1,{\"a\":2}]"));
    EXPECT_EQ(answer_value("plain text"), "plain text");
    EXPECT_EQ(answer_value("{} {}"), "{} {}");
    // Deeper than the reader's nesting limit: kept as text rather than built.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(answer_value(deep), deep);
    // The limit counts the outermost level too: 127 are built, the 128th is not.
    const std::string most = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(answer_value(most).is_array());
    const std::string over = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(answer_value(over), over);
}

} // namespace
} // namespace wyvel::client
