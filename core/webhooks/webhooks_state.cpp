#include "core/webhooks/webhooks_state.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/secret_records.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace wyvel::webhooks {
namespace {

constexpr std::string_view log_target = "wyvel::webhooks";
constexpr std::size_t remembered_notices = 500;

WebhooksState& state_of(const engine::Engine& engine) { return *webhooks_of(engine); }

} // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("the random generator failed");
    return to_hex(std::span<const std::uint8_t>(buffer.data(), bytes));
}

std::shared_ptr<WebhooksState> make_state() { return std::make_shared<WebhooksState>(); }

std::map<std::string, WebhookSettings> webhook_definitions(const config::Config& config) {
    std::map<std::string, WebhookSettings> out;
    for (const auto& [id, raw] : config.webhooks->definitions) {
        auto read = codec::decode_json<WebhookSettings>(raw.json.text);
        if (!read) {
            log::warn(log_target, "a webhook's settings can't be read; it's left out",
                      {{"webhook", id}, {"error", codec::to_error(read.error()).message()}});
            continue;
        }
        out.emplace(id, std::move(*read));
    }
    return out;
}

engine::EngineResult<FoundWebhook> find_webhook_settings(const engine::Engine& engine, const std::string& id) {
    const auto webhooks = engine::webhooks_snapshot(engine);
    auto found = webhooks.definitions.find(id);
    std::optional<WebhookSettings> settings;
    if (found != webhooks.definitions.end()) {
        if (auto read = codec::decode_json<WebhookSettings>(found->second.json.text)) settings = std::move(*read);
    }
    if (!settings) return std::unexpected(engine::EngineError::invalid(fmt::format("There's no webhook called {}", id)));
    return FoundWebhook{id, std::move(*settings), webhook_secret(engine, id)};
}

engine::EngineResult<void> write_definition(engine::Engine& engine, const std::string& id,
                                            std::optional<WebhookSettings> settings) {
    return engine::change_settings(engine, [&](config::Config& config) {
        if (settings) config.webhooks->definitions[id].json.text = codec::write_json(*settings);
        else config.webhooks->definitions.erase(id);
    });
}

engine::EngineResult<void> change_definition(engine::Engine& engine, const std::string& id,
                                             const std::function<void(WebhookSettings&)>& change) {
    return engine::change_settings(engine, [&](config::Config& config) {
        auto found = config.webhooks->definitions.find(id);
        if (found == config.webhooks->definitions.end()) return;
        auto read = codec::decode_json<WebhookSettings>(found->second.json.text);
        if (!read) return;
        change(*read);
        found->second.json.text = codec::write_json(*read);
    });
}

std::optional<std::string> webhook_secret(const engine::Engine& engine, const std::string& id) {
    if (!webhooks_of(engine)) return std::nullopt;
    std::lock_guard lock(state_of(engine).secrets_lock);
    auto found = state_of(engine).secrets.find(id);
    if (found == state_of(engine).secrets.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, std::string> webhook_secrets_snapshot(const engine::Engine& engine) {
    if (!webhooks_of(engine)) return {};
    std::lock_guard lock(state_of(engine).secrets_lock);
    return state_of(engine).secrets;
}

engine::EngineResult<void> set_webhook_secret(engine::Engine& engine, const std::string& id,
                                              const std::optional<std::string>& secret) {
    if (!secret) return {};
    auto& state = state_of(engine);
    std::lock_guard lock(state.secrets_lock);
    config::WebhookSecrets changed{state.secrets};
    config::set_webhook_secret(changed, id, *secret);
    const auto path = config::secrets_path(data_dir_of(engine), config::webhook_secrets_file);
    if (auto saved = config::write_secrets_file(path, changed); !saved)
        return std::unexpected(
            engine::EngineError::other(fmt::format("Couldn't save the signing secret: {}", saved.error().message())));
    state.secrets = std::move(changed.secrets);
    state.used_ids.insert(id);
    return {};
}

bool webhook_id_ever_used(const engine::Engine& engine, const std::string& id) {
    std::lock_guard lock(state_of(engine).secrets_lock);
    return state_of(engine).used_ids.contains(id);
}

std::optional<LiveWebhook> live_webhook_state(const engine::Engine& engine, const std::string& id) {
    if (!webhooks_of(engine)) return std::nullopt;
    std::lock_guard lock(state_of(engine).live_lock);
    auto found = state_of(engine).live.find(id);
    if (found == state_of(engine).live.end()) return std::nullopt;
    return found->second;
}

void set_live_webhook_state(engine::Engine& engine, const std::string& id, std::optional<LiveWebhook> live) {
    {
        std::lock_guard lock(state_of(engine).live_lock);
        if (live) state_of(engine).live.insert_or_assign(id, std::move(*live));
        else state_of(engine).live.erase(id);
    }
    engine::emit_state_changed(engine);
}

void update_live_webhook_state(engine::Engine& engine, const std::string& id, std::uint64_t generation,
                               std::string status, std::optional<std::string> url, std::optional<std::string> error) {
    {
        std::lock_guard lock(state_of(engine).live_lock);
        auto found = state_of(engine).live.find(id);
        if (found != state_of(engine).live.end() && found->second.generation == generation) {
            found->second.status = std::move(status);
            found->second.url = std::move(url);
            found->second.error = std::move(error);
        }
    }
    engine::emit_state_changed(engine);
}

bool is_webhook_active(const std::optional<LiveWebhook>& live) {
    return live && (live->status == "connecting" || live->status == "live");
}

bool notice_once(engine::Engine& engine, std::uint64_t delivery, std::string_view kind) {
    auto& state = state_of(engine);
    std::lock_guard lock(state.notices_lock);
    for (const auto& [id, label] : state.noticed)
        if (id == delivery && label == kind) return false;
    state.noticed.emplace_back(delivery, std::string(kind));
    while (state.noticed.size() > remembered_notices) state.noticed.pop_front();
    return true;
}

} // namespace wyvel::webhooks
