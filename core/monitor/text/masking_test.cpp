#include "core/monitor/text/masking.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

const KnownSecrets secrets(std::vector<std::string>{"0123456789abcdef-token", "short"});

// The body masked, as text.
std::string masked_body(const KnownSecrets& given, std::string_view type, std::string_view body) {
    return *mask_body(given, type, std::make_shared<const std::string>(body));
}

TEST(Masking, TextUrlsAndQueries) {
    const struct {
        std::string in;
        std::string out;
    } text[] = {
        {"Authorization: Bearer abc.def", "Authorization: Bearer [masked]"},
        {"password=hunter2 and more", "password=[masked] and more"},
        {"api_key: 'it''s'", "api_key: '[masked]'"},
        {"where password = ?", "where password = ?"},
        {"token=[masked]", "token=[masked]"},
        {"key eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl", "key [masked]"},
        {"the 0123456789abcdef-token here, short stays", "the [masked] here, short stays"},
        {"plain words", "plain words"},
    };
    for (const auto& c : text) EXPECT_EQ(mask_text(secrets, c.in), c.out) << c.in;

    EXPECT_EQ(mask_url(secrets, "/x?password=hunter2&page=2"), "/x?password=[masked]&page=2");
    EXPECT_EQ(mask_url(secrets, "/a/0123456789abcdef-token"), "/a/0123456789abcdef-token");
    EXPECT_EQ(mask_trace_path(secrets, "/a/0123456789abcdef-token?code=1"), "/a/[masked]?code=[masked]");
    EXPECT_EQ(mask_query(secrets, "user%5Bpin%5D=1234&flag&x="), "user%5Bpin%5D=[masked]&flag&x=");
}

TEST(Masking, HeadersAndBodies) {
    const HeaderPairs headers = {{"Authorization", "Bearer abc"},
                                 {"Set-Cookie", "a=b"},
                                 {"X-CSRF-Whatever", "v"},
                                 {"Referer", "http://a.test/p?secret=1&q=ok"},
                                 {"Accept", "text/html"}};
    const HeaderPairs masked = {{"Authorization", "[masked]"},
                                {"Set-Cookie", "[masked]"},
                                {"X-CSRF-Whatever", "[masked]"},
                                {"Referer", "http://a.test/p?secret=[masked]&q=ok"},
                                {"Accept", "text/html"}};
    EXPECT_EQ(mask_headers(secrets, headers), masked);
    // A value masked once is masked the same again, and only for the secrets it was masked with.
    const HeaderPairs noted = {{"X-Note", "sent 0123456789abcdef-token"}};
    const KnownSecrets others(std::vector<std::string>{"another-secret"});
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(mask_headers(secrets, noted).at(0).second, "sent [masked]");
        EXPECT_EQ(mask_headers(others, noted).at(0).second, "sent 0123456789abcdef-token");
    }

    EXPECT_EQ(masked_body(secrets, "application/json", R"({"z":1,"password":5,"token":null,"auth":{"user":"a"},"session":{}})"),
              R"({"auth":{"user":"a"},"password":"[masked]","session":"[masked]","token":null,"z":1})");
    EXPECT_EQ(masked_body(secrets, "application/json", "{not json password=x"), "{not json password=[masked]");
    EXPECT_EQ(masked_body(secrets, "application/x-www-form-urlencoded", "name=a&password=b"), "name=a&password=[masked]");
    const std::string multipart =
        "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2\r\n--b\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n--b--\r\n";
    EXPECT_EQ(masked_body(secrets, "multipart/form-data; boundary=b", multipart),
              "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n[masked]\r\n--b\r\n"
              "Content-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n--b--\r\n");
}

// A long body masked again comes out as it did alone, for its own secrets and type: one that
// differs in its last byte, or that another rule reads, is masked afresh.
TEST(Masking, ABodyMaskedAgainComesOutAsItDidAlone) {
    const std::string prose = std::string(3000, 'a') + " sent 0123456789abcdef-token";
    std::string changed = prose;
    changed.back() = 'x';
    const std::string json = R"({"z": 1, "password": "hunter2", "pad": ")" + std::string(2000, 'p') + "\"}";
    const KnownSecrets others(std::vector<std::string>{"another-secret"});
    const struct {
        const KnownSecrets& secrets;
        std::string type;
        const std::string& body;
    } cases[] = {
        {secrets, "text/html", prose},        {others, "text/html", prose},   {secrets, "text/html", changed},
        {secrets, "application/json", json}, {secrets, "text/plain", json},
    };
    std::vector<std::string> alone;
    for (const auto& c : cases) {
        forget_masked_bodies();
        alone.push_back(masked_body(c.secrets, c.type, c.body));
    }
    forget_masked_bodies();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(masked_body(cases[i].secrets, cases[i].type, cases[i].body), alone[i]) << i << ", round " << round;
    }
    EXPECT_TRUE(alone[0].ends_with("sent [masked]"));
    EXPECT_TRUE(alone[1].ends_with("sent 0123456789abcdef-token"));
    EXPECT_TRUE(alone[2].ends_with("-tokex"));
    EXPECT_EQ(alone[3].find("hunter2"), std::string::npos);
    EXPECT_NE(alone[3], alone[4]);
}

// Names and values are looked at by the patterns only when they hold a word a match needs; what
// a pattern finds through Unicode case folding is still found.
TEST(Masking, OnlyTextThatHoldsASecretWordIsSearched) {
    const struct {
        std::string name;
        bool sensitive;
    } names[] = {
        {"accept-encoding", false}, {"x-forwarded-port", false}, {"traceparent", false}, {"user-agent", false},
        {"X-Api-Key", true},        {"x-PIN", true},             {"Session", true},      {"my_signature", true},
        {"x-pa\xc5\xbf\xc5\xbfword", true},  // "ſ" is an "s" in any case
        {"\xe2\x84\xaa" "ey", true},           // so is the Kelvin sign a "k"
    };
    for (const auto& c : names) EXPECT_EQ(is_sensitive_name(c.name), c.sensitive) << c.name;

    const struct {
        std::string in;
        std::string out;
    } values[] = {
        {"Mon, 19 Dec 2026 18:00:00 GMT", "Mon, 19 Dec 2026 18:00:00 GMT"},
        {"api.test:8080", "api.test:8080"},
        {"text/html; charset=utf-8", "text/html; charset=utf-8"},
        {"a=1; SESSION=abc", "a=1; SESSION=[masked]"},
        {"x_TOKEN: abc", "x_TOKEN: [masked]"},
        {"pa\xc5\xbf\xc5\xbfword=abc", "pa\xc5\xbf\xc5\xbfword=[masked]"},
    };
    for (const auto& c : values) EXPECT_EQ(mask_text(secrets, c.in), c.out) << c.in;

    // A page's worth of prose, full of "gh" and of the letters tokens start with, around secrets.
    std::string prose;
    while (prose.size() < 2000) prose += "Though the light was high, she sketched a lush AKI skyline. ";
    const struct {
        std::string in;
        std::string out;
    } pages[] = {
        {prose, prose},
        {prose + "Authorization: BeArEr abc.def", prose + "Authorization: BeArEr [masked]"},
        {prose + "ghp_" + std::string(36, 'x') + " " + prose, prose + "[masked] " + prose},
        {prose + "db_SeCrEt=hunter2 " + prose, prose + "db_SeCrEt=[masked] " + prose},
        {prose + "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl", prose + "[masked]"},
        {"sk_live_" + std::string(12, 'a') + " " + prose, "[masked] " + prose},
        {prose + "xoxb-" + std::string(12, '1'), prose + "[masked]"},
        {prose + "AKIA" + std::string(16, 'Q'), prose + "[masked]"},
        {prose + "sk-" + std::string(24, 'z'), prose + "[masked]"},
        {prose + "BASIC dXNlcjpwYXNz", prose + "BASIC [masked]"},
        {prose + "API_KEY: abc", prose + "API_KEY: [masked]"},
        {"\xc3\xa9" + prose + "pa\xc5\xbf\xc5\xbfword=abc", "\xc3\xa9" + prose + "pa\xc5\xbf\xc5\xbfword=[masked]"},
    };
    for (const auto& c : pages) EXPECT_EQ(mask_text(secrets, c.in), c.out) << c.in.substr(prose.size());

    // Text is looked at in blocks: a secret is found at every place in a block and right at the end.
    for (std::size_t shift = 0; shift < 40; ++shift) {
        const std::string before = prose.substr(0, 300 + shift) + " ";
        EXPECT_EQ(mask_text(secrets, before + "AKIA" + std::string(16, 'Q')), before + "[masked]") << shift;
        EXPECT_EQ(mask_text(secrets, before + "x_token=abc"), before + "x_token=[masked]") << shift;
        EXPECT_EQ(mask_text(secrets, before + "Bearer abc " + prose), before + "Bearer [masked] " + prose) << shift;
    }
}

TEST(Masking, SqlAndBindings) {
    EXPECT_EQ(mask_sql(secrets, "INSERT INTO users (name, password) VALUES ('a', 'it''s'), ('b', md5('x,y'))"),
              "INSERT INTO users (name, password) VALUES ('a', '[masked]'), ('b', [masked])");
    EXPECT_EQ(mask_sql(secrets, "INSERT INTO t VALUES (1)"), "INSERT INTO t VALUES (1)");
    const auto bindings = nlohmann::json::array({"bob", "hunter2", 3});
    EXPECT_EQ(mask_bindings(secrets, "select * from u where name = ? and password = ? and id in (?)", bindings),
              nlohmann::json::array({"bob", "[masked]", 3}));

    ExecutionEvent query;
    query.kind = "query";
    query.name = "select * from u where password = ?";
    query.attrs["bindings"] = nlohmann::json::array({"hunter2"});
    query.attrs["text"] = "select * from u where password = 'hunter2'";
    const auto masked = mask_event(secrets, query);
    EXPECT_EQ(masked.attrs.at("bindings"), nlohmann::json::array({"[masked]"}));
    EXPECT_FALSE(masked.attrs.contains("text"));
}

TEST(Masking, FailsClosedWhenTheEngineGivesUp) {
    // Invalid UTF-8 can't be searched: the whole value goes.
    EXPECT_EQ(mask_text(secrets, "password=\xff\xfe"), "[masked]");
    // A name that can't be judged counts as sensitive.
    EXPECT_TRUE(is_sensitive_name("\xff"));
}

} // namespace
} // namespace wyvel::monitor
