#pragma once
// The records of the webhooks', calls' and model endpoint's secrets files, and their reading at
// engine start.

#include "core/codec/record_options.hpp"
#include "core/config/secrets_file.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::config {

// secrets/webhooks.json: each webhook's signing secret by webhook id. A webhook without a secret
// has no entry; an empty secret is never stored.
struct WebhookSecrets {
    std::map<std::string, std::string> secrets;

    bool operator==(const WebhookSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebhookSecrets, (), (secrets))

// Stores the secret trimmed of white space; one that is empty after trimming removes the entry.
void set_webhook_secret(WebhookSecrets& secrets, const std::string& webhook_id, std::string_view secret);

// An OAuth token the calls obtained.
struct Token {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_ms;

    bool operator==(const Token&) const = default;
};
BOOST_DESCRIBE_STRUCT(Token, (), (access_token, refresh_token, expires_ms))

// secrets/calls.json: the values of secret environment variables (site, environment id,
// variable) and the tokens (site, token key).
struct CallSecrets {
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> values;
    std::map<std::string, std::map<std::string, Token>> tokens;

    bool operator==(const CallSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallSecrets, (), (values, tokens))

// secrets/ai.json: the model endpoint's bearer key.
struct AiSecrets {
    std::optional<std::string> key;

    bool operator==(const AiSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(AiSecrets, (), (key))

// The pair calls' relay key.
struct TurnKey {
    std::string id;
    std::string token;

    bool operator==(const TurnKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(TurnKey, (), (id, token))

// secrets/sharing.json: the tunnel provider's API token, the named tunnel's run token, the share
// password and the relay key.
struct SharingSecrets {
    std::optional<std::string> api_token;
    std::optional<std::string> tunnel_token;
    std::optional<std::string> password;
    std::optional<TurnKey> turn_key;

    bool operator==(const SharingSecrets&) const = default;
};
BOOST_DESCRIBE_STRUCT(SharingSecrets, (), (api_token, tunnel_token, password, turn_key))

inline constexpr std::string_view webhook_secrets_file = "webhooks.json";
inline constexpr std::string_view sharing_secrets_file = "sharing.json";
inline constexpr std::string_view call_secrets_file = "calls.json";
inline constexpr std::string_view ai_secrets_file = "ai.json";

codec::Decoded<WebhookSecrets> decode_webhook_secrets(std::string_view text);
codec::Decoded<CallSecrets> decode_call_secrets(std::string_view text);

// The secrets the engine reads once at its start, after making the folder private again.
struct StartSecrets {
    SecretsRead<WebhookSecrets> webhooks;
    SecretsRead<CallSecrets> calls;
};
StartSecrets read_start_secrets(const std::filesystem::path& data_dir);

// What the engine start tells the user about a file it had to set aside, and the notice keys.
inline constexpr std::string_view webhook_secrets_notice = "store:webhook-secrets";
inline constexpr std::string_view call_secrets_notice = "store:call-secrets";
inline constexpr std::string_view sharing_secrets_notice = "store:sharing-secrets";
std::string webhook_secrets_reset_text(const std::filesystem::path& kept);
std::string call_secrets_reset_text(const std::filesystem::path& kept);
std::string sharing_secrets_reset_text(const std::filesystem::path& kept);

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::Token> {
    static constexpr FieldOption fields[] = {
        {.member = "refresh_token", .omit_default = true},
        {.member = "expires_ms", .omit_default = true},
    };
};

template <>
struct Options<config::TurnKey> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "token", .required = true}};
};

template <>
struct Options<config::SharingSecrets> {
    static constexpr FieldOption fields[] = {
        {.member = "api_token", .omit_default = true},
        {.member = "tunnel_token", .omit_default = true},
        {.member = "password", .omit_default = true},
        {.member = "turn_key", .omit_default = true},
    };
};

template <>
struct Options<config::AiSecrets> {
    static constexpr FieldOption fields[] = {{.member = "key", .omit_default = true}};
};

} // namespace wyvel::codec
