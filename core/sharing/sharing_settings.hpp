#pragma once
// The sharing settings and their secrets: reading and writing secrets/sharing.json, checking a
// change of the settings, and the rules the proxy enforces on shared requests.

#include "core/config/sharing_settings.hpp"
#include "core/config/secret_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/proxy/tunnel/sharing.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

// Never fails: a missing or unreadable file gives the empty record, an undecodable one is set
// aside (its new path in `kept`). Blocks.
config::SecretsRead<config::SharingSecrets> read_sharing_secrets(const engine::Engine& engine);

// Replaces the whole file (0600 in a 0700 folder). Blocks.
Status write_sharing_secrets(engine::Engine& engine, const config::SharingSecrets& secrets);

// One read-change-write of the secrets under the engine's sharing secrets lock; the written record,
// or Other "Couldn't save the sharing settings: {error}". Blocks.
engine::EngineResult<config::SharingSecrets> change_sharing_secrets(
    engine::Engine& engine, const std::function<void(config::SharingSecrets&)>& change);

// An allow-list entry: an address, or an address, "/" and a prefix length.
std::optional<proxy::IpNetwork> parse_address_range(std::string_view text);

// Installs the proxy's rules from the settings (and the password, when protected). Blocks.
void apply_sharing_settings(engine::Engine& engine);

// A change of the settings as POST /v1/sharing sends it: the body laid over the current settings.
struct SharingChange {
    config::SharingSettings settings;
    std::optional<std::string> password;  // empty: remove the stored one
};
engine::EngineResult<SharingChange> read_sharing_change(const config::SharingSettings& current,
                                                        const nlohmann::json& body);

// Checks the whole change, then stores the password and the settings and applies them to the
// proxy and the live shares. Nothing is written unless every check passes. Blocks.
engine::EngineResult<void> set_sharing_settings(engine::Engine& engine, SharingChange change);

// The record's `sharing` member: the settings and whether a password is stored.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

// Reads the secrets once at the start: the proxy's rules, and the notice for a file set aside.
void start_sharing(engine::Engine& engine);

} // namespace wyvel::sharing
