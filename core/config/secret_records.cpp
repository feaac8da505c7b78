#include "core/config/secret_records.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

namespace wyvel::config {

void set_webhook_secret(WebhookSecrets& secrets, const std::string& webhook_id, std::string_view secret) {
    auto trimmed = trim_unicode_space(secret);
    if (trimmed.empty()) secrets.secrets.erase(webhook_id);
    else secrets.secrets.insert_or_assign(webhook_id, std::string(trimmed));
}

codec::Decoded<WebhookSecrets> decode_webhook_secrets(std::string_view text) {
    return codec::decode_json<WebhookSecrets>(text);
}

codec::Decoded<CallSecrets> decode_call_secrets(std::string_view text) { return codec::decode_json<CallSecrets>(text); }

StartSecrets read_start_secrets(const std::filesystem::path& data_dir) {
    make_secrets_private(data_dir);
    return {
        read_secrets_file<WebhookSecrets>(secrets_path(data_dir, webhook_secrets_file)),
        read_secrets_file<CallSecrets>(secrets_path(data_dir, call_secrets_file)),
    };
}

std::string webhook_secrets_reset_text(const std::filesystem::path& kept) {
    return fmt::format("Webhook signing secrets couldn't be read and were reset. The old file is kept at {}. Set "
                       "each webhook's secret again.",
                       kept.string());
}

std::string call_secrets_reset_text(const std::filesystem::path& kept) {
    return fmt::format("The secret values of your calls' environments couldn't be read and were reset. The old file "
                       "is kept at {}. Set them again in Calls › Environments.",
                       kept.string());
}

std::string sharing_secrets_reset_text(const std::filesystem::path& kept) {
    return fmt::format("Sharing settings couldn't be read and were reset. The old file is kept at {}. Connect your "
                       "domain and set the share password again in Settings › Sharing.",
                       kept.string());
}

} // namespace wyvel::config
