#include "core/config/secret_records.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/base/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel::config {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

TEST(SecretRecords, DecodingRules) {
    struct Case {
        std::string_view text;
        bool decodes;
        CallSecrets expected = {};
    };
    Token bare{"a", std::nullopt, std::nullopt};
    const Case cases[] = {
        {"{}", true},
        {"[]", true},
        {" {\"Values\": 1, \"other\": [1, {\"x\": null}]}\n\n", true},
        {"{\"tokens\": {\"blog\": {\"gh\": {\"accessToken\": \"a\", \"refreshToken\": null, \"expiresMs\": null}}}}", true,
         CallSecrets{{}, {{"blog", {{"gh", bare}}}}}},
        {"{\"tokens\": {\"blog\": {\"gh\": {}}}}", true, CallSecrets{{}, {{"blog", {{"gh", Token{}}}}}}},
        {"[{\"blog\": {\"env1\": {\"KEY\": \"v\"}}}]", true, CallSecrets{{{"blog", {{"env1", {{"KEY", "v"}}}}}}, {}}},
        {"", false},
        {"{} x", false},
        {"[{}, {}, {}]", false},
        {"{\"values\": {}, \"values\": {}}", false},
        {"{\"tokens\": {\"b\": {\"t\": {\"expiresMs\": 1.5}}}}", false},
        {"{\"tokens\": {\"b\": {\"t\": {\"accessToken\": \"a\", \"accessToken\": \"b\"}}}}", false},
        {"\"secrets\"", false},
    };
    for (const auto& c : cases) {
        auto decoded = decode_call_secrets(c.text);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.text;
        if (decoded && c.decodes) {
            EXPECT_EQ(*decoded, c.expected) << c.text;
        }
    }
    EXPECT_FALSE(decode_webhook_secrets("{\"secrets\": {\"a\": 1}}"));
    EXPECT_EQ(decode_webhook_secrets("{\"Secrets\": {\"a\": \"x\"}}")->secrets.size(), 0u);
    // A key given twice in a map keeps the later value.
    EXPECT_EQ(decode_webhook_secrets("{\"secrets\": {\"a\": \"1\", \"a\": \"2\"}}")->secrets.at("a"), "2");
}

TEST(SecretRecords, WebhookSecretsAreStoredTrimmedAndNeverEmpty) {
    WebhookSecrets secrets;
    set_webhook_secret(secrets, "w1", "  whsec_abc \n");
    EXPECT_EQ(secrets.secrets.at("w1"), "whsec_abc");
    set_webhook_secret(secrets, "w1", " \t");
    EXPECT_TRUE(secrets.secrets.empty());
}

using SecretsFile = TempFolderTest;

TEST_F(SecretsFile, MissingFileIsTheEmptyRecordSilently) {
    ::testing::internal::CaptureStdout();
    auto got = read_start_secrets(dir);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(got.webhooks.record, WebhookSecrets{});
    EXPECT_FALSE(got.webhooks.kept);
    EXPECT_FALSE(got.calls.kept);
    EXPECT_FALSE(fs::exists(dir / "secrets"));
}

TEST_F(SecretsFile, UndecodableFileIsSetAsideAndTheFolderMadePrivate) {
    fs::create_directory(dir / "secrets");
    ASSERT_EQ(::chmod((dir / "secrets").c_str(), 0755), 0);
    const fs::path path = dir / "secrets" / "webhooks.json";
    write_file(path, "not json");
    write_file(dir / "secrets" / "calls.json", "{\"values\": {}}");
    ASSERT_EQ(::chmod((dir / "secrets" / "calls.json").c_str(), 0644), 0);

    auto before = now_ms() / 1000;
    ::testing::internal::CaptureStdout();
    auto got = read_start_secrets(dir);
    auto out = ::testing::internal::GetCapturedStdout();
    auto after = now_ms() / 1000;

    EXPECT_EQ(mode_of(dir / "secrets"), 0700u);
    EXPECT_EQ(mode_of(dir / "secrets" / "calls.json"), 0600u);
    EXPECT_FALSE(got.calls.kept);
    ASSERT_TRUE(got.webhooks.kept);
    auto name = got.webhooks.kept->filename().string();
    EXPECT_TRUE(name == fmt::format("webhooks.json.unreadable-{}", before) ||
                name == fmt::format("webhooks.json.unreadable-{}", after))
        << name;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(*got.webhooks.kept), "not json");
    EXPECT_NE(out.find("ERROR wyvel::config: a secrets file couldn't be read; it was set aside and its settings reset"),
              std::string::npos)
        << out;
    EXPECT_NE(webhook_secrets_reset_text(*got.webhooks.kept).find(got.webhooks.kept->string()), std::string::npos);
}

TEST_F(SecretsFile, SecondSetAsideInTheSameSecondCountsOn) {
    const fs::path path = dir / "ai.json";
    auto now = now_ms() / 1000;
    // Both seconds the read may fall in are taken already.
    write_file(dir / fmt::format("ai.json.unreadable-{}", now), "old");
    write_file(dir / fmt::format("ai.json.unreadable-{}", now + 1), "old");
    write_file(path, "");
    ::testing::internal::CaptureStdout();
    auto got = read_secrets_file<AiSecrets>(path);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got.kept);
    EXPECT_TRUE(got.kept->filename().string().ends_with("-2")) << *got.kept;
    EXPECT_FALSE(got.record.key);
}

TEST_F(SecretsFile, LogLinesNeverQuoteTheSecret) {
    const fs::path path = dir / "webhooks.json";
    write_file(path, "{\"secrets\": \"whsec_TOPSECRET\"}");
    ::testing::internal::CaptureStdout();
    auto got = read_secrets_file<WebhookSecrets>(path);
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got.kept);
    EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
    EXPECT_NE(out.find("error=\"the JSON doesn't fit the record at line 1 column"), std::string::npos) << out;
}

TEST_F(SecretsFile, OversizedFileIsSetAsideUnread) {
    const fs::path path = dir / "calls.json";
    write_file(path, std::string(max_secrets_bytes + 1, ' '));
    ::testing::internal::CaptureStdout();
    auto got = read_secrets_file<CallSecrets>(path);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got.kept);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SecretsFile, UnreadableFileStaysWhereItIs) {
    fs::create_directory(dir / "webhooks.json");
    ::testing::internal::CaptureStdout();
    auto got = read_secrets_file<WebhookSecrets>(dir / "webhooks.json");
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(got.kept);
    EXPECT_TRUE(fs::is_directory(dir / "webhooks.json"));
    EXPECT_NE(out.find("couldn't read a secrets file path="), std::string::npos) << out;
}

TEST_F(SecretsFile, WriteCreatesThePrivateFolderAndIndentedJson) {
    const fs::path path = dir / "secrets" / "calls.json";
    CallSecrets secrets;
    secrets.tokens["blog"]["gh"] = Token{"a", std::nullopt, 5};
    ASSERT_TRUE(write_secrets_file(path, secrets));
    EXPECT_EQ(mode_of(dir / "secrets"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), R"({
  "values": {},
  "tokens": {
    "blog": {
      "gh": {
        "accessToken": "a",
        "expiresMs": 5
      }
    }
  }
})");
    EXPECT_EQ(read_secrets_file<CallSecrets>(path).record, secrets);
}

TEST_F(SecretsFile, WriteNeverReplacesAFileItCantRead) {
    // A file where a folder should be: the old path can't be opened, and not for being absent.
    write_file(dir / "secrets", "x");
    auto written = write_secrets_file(dir / "secrets" / "ai.json", AiSecrets{"k"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              (dir / "secrets" / "ai.json").string() +
                  " can't be read (Not a directory), so it wasn't replaced. Make it readable by your account, then "
                  "try again");
    EXPECT_EQ(read_file(dir / "secrets"), "x");
}

} // namespace
} // namespace wyvel::config
