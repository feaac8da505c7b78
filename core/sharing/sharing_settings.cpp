#include "core/sharing/sharing_settings.hpp"

#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>

namespace wyvel::sharing {
namespace {

constexpr std::string_view log_target = "wyvel::sharing";

std::filesystem::path secrets_file(const engine::Engine& engine) {
    return config::secrets_path(data_dir_of(engine), config::sharing_secrets_file);
}

// A protected share without a stored password opens to nobody: no visitor can send a byte that
// isn't UTF-8 in their password, and the rest is unguessable besides.
std::string unguessable_password() {
    unsigned char bytes[32] = {};
    RAND_bytes(bytes, sizeof bytes);
    std::string out = "\xff";
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

} // namespace

config::SecretsRead<config::SharingSecrets> read_sharing_secrets(const engine::Engine& engine) {
    auto read = config::read_secrets_file<config::SharingSecrets>(secrets_file(engine));
    if (sharing_of(engine)) sharing_of(engine)->has_password = read.record.password.has_value();
    return read;
}

Status write_sharing_secrets(engine::Engine& engine, const config::SharingSecrets& secrets) {
    auto written = config::write_secrets_file(secrets_file(engine), secrets);
    if (written && sharing_of(engine)) sharing_of(engine)->has_password = secrets.password.has_value();
    return written;
}

engine::EngineResult<config::SharingSecrets> change_sharing_secrets(
    engine::Engine& engine, const std::function<void(config::SharingSecrets&)>& change) {
    std::unique_lock<std::mutex> lock;
    if (sharing_of(engine)) lock = std::unique_lock(sharing_of(engine)->secrets_lock);
    auto secrets = read_sharing_secrets(engine).record;
    change(secrets);
    if (auto written = write_sharing_secrets(engine, secrets); !written)
        return std::unexpected(
            engine::EngineError::other(fmt::format("Couldn't save the sharing settings: {}", written.error().message())));
    return secrets;
}

std::optional<proxy::IpNetwork> parse_address_range(std::string_view text) {
    text = trim_unicode_space(text);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
        return proxy::parse_ip_network(text);
    }
    auto prefix = text.substr(slash + 1);
    if (prefix.starts_with('+')) prefix.remove_prefix(1);
    if (prefix.empty() || !std::ranges::all_of(prefix, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Leading zeros carry no value; what is left must still fit the family.
    const auto first = prefix.find_first_not_of('0');
    prefix = first == std::string_view::npos ? std::string_view("0") : prefix.substr(first);
    if (prefix.size() > 3) return std::nullopt;
    const auto address = text.substr(0, slash);
    if (address.find('%') != std::string_view::npos) return std::nullopt;
    return proxy::parse_ip_network(fmt::format("{}/{}", address, prefix));
}

void apply_sharing_settings(engine::Engine& engine) {
    const auto settings = engine::sharing_snapshot(engine);
    proxy::SharingState rules;
    if (settings.protected_) rules.password = read_sharing_secrets(engine).record.password.value_or(unguessable_password());
    if (settings.restrict_ips) {
        rules.allowed_networks.emplace();
        for (const auto& entry : settings.allowed_ips)
            if (auto range = parse_address_range(entry)) rules.allowed_networks->push_back(*range);
    }
    rules.no_index = !settings.allow_indexing;
    if (proxy_of(engine)) proxy_of(engine)->sharing.set(std::move(rules));
}

engine::EngineResult<SharingChange> read_sharing_change(const config::SharingSettings& current,
                                                        const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(engine::EngineError::invalid("Send the sharing settings as an object"));
    SharingChange change;
    auto merged = codec::encode_json(current);
    for (const auto& [name, value] : body.items()) {
        if (name == "password") {
            if (value.is_string()) change.password = value.get<std::string>();
            continue;
        }
        if (name == "domain" || name == "hasPassword") continue;
        merged[name] = value;
    }
    auto settings = codec::decode_json_value<config::SharingSettings>(merged);
    if (!settings)
        return std::unexpected(engine::EngineError::invalid(fmt::format("Sharing settings: {}", settings.error().detail())));
    change.settings = std::move(*settings);
    return change;
}

engine::EngineResult<void> set_sharing_settings(engine::Engine& engine, SharingChange change) {
    auto& next = change.settings;
    for (const auto& entry : next.allowed_ips) {
        if (!parse_address_range(entry))
            return std::unexpected(engine::EngineError::invalid(
                fmt::format("{} isn't an IP address or range like 203.0.113.0/24", entry)));
    }
    if (next.restrict_ips && next.allowed_ips.empty())
        return std::unexpected(engine::EngineError::invalid("Add at least one address first"));
    if (next.use_domain && !engine::sharing_snapshot(engine).domain)
        return std::unexpected(engine::EngineError::invalid("Connect a domain first"));
    // Every check runs on the state the change would leave, so a refused change writes nothing.
    const bool will_have_password =
        change.password ? !change.password->empty() : read_sharing_secrets(engine).record.password.has_value();
    if (next.protected_ && !will_have_password)
        return std::unexpected(engine::EngineError::invalid("Choose a password first"));
    if (change.password) {
        auto stored = change_sharing_secrets(engine, [&](config::SharingSecrets& secrets) {
            if (change.password->empty()) secrets.password.reset();
            else secrets.password = *change.password;
        });
        if (!stored) return std::unexpected(std::move(stored.error()));
    }
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        auto domain = std::move(config.sharing->domain);
        config.sharing = next;
        config.sharing->domain = std::move(domain);
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);
    apply_sharing_settings(engine);
    if (sharing_of(engine)) {
        std::lock_guard lock(sharing_of(engine)->shares_lock);
        for (auto& [site, share] : sharing_of(engine)->shares) share.is_protected = next.protected_;
    }
    engine::emit_state_changed(engine);
    return {};
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    state.sharing.settings = config.sharing;
    state.sharing.has_password = sharing_of(engine) && sharing_of(engine)->has_password.load();
}

void start_sharing(engine::Engine& engine) {
    auto read = read_sharing_secrets(engine);
    if (read.kept) {
        engine::raise_notification(engine, engine::notify_secrets_reset(std::string(config::sharing_secrets_notice),
                                                                        config::sharing_secrets_reset_text(*read.kept)));
    }
    apply_sharing_settings(engine);
    log::debug(log_target, "sharing rules applied");
}

} // namespace wyvel::sharing
