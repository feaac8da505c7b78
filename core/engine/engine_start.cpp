#include "core/engine/engine_start.hpp"
#include "core/engine/notification_builders.hpp"

#include "core/base/log.hpp"
#include "core/ca/trust_bundle.hpp"
#include "core/config/config_file.hpp"
#include "core/engine/engine_folders.hpp"
#include "core/platform/files.hpp"
#include "core/store/open_store.hpp"

#include <cstdlib>

namespace wyvel::engine {
namespace {

constexpr std::string_view target = "wyveld";
// Deep enough for generated/<kind>/<site>/<file> and services/<id>/data/<file>.
constexpr int stale_temp_depth = 3;

} // namespace

EngineResult<std::shared_ptr<Engine>> engine_start(std::filesystem::path data_dir) {
    if (auto folders = create_engine_folders(data_dir); !folders) {
        return std::unexpected(EngineError::config(std::move(folders.error())));
    }
    // Writes cut short by a crash leave their temporary files; nothing of this run has written yet.
    platform::remove_stale_temp_files(data_dir, stale_temp_depth);

    auto loaded = config::load_config(data_dir);
    if (!loaded) return std::unexpected(EngineError::config(std::move(loaded.error())));

    auto engine = std::make_shared<Engine>();
    engine->data_dir = data_dir;
    engine->config = std::move(loaded->config);
    if (!loaded->removed.empty()) {
        // The file must stop holding what sites may no longer set; the start goes on either way.
        if (auto saved = config::save_config(engine->config, data_dir); !saved) {
            log::warn(target, "couldn't save config.toml without the removed site variables",
                      {{"error", saved.error().text()}});
        }
    }
    auto authority = ca::create_ca(data_dir / "ca", data_dir / "certs", engine->config.tld);
    if (!authority) return std::unexpected(EngineError::ca(std::move(authority.error())));
    engine->ca = std::move(*authority);
    auto bundle = ca::write_ca_bundle(data_dir, engine->ca->ca_pem);
    if (!bundle) return std::unexpected(EngineError::other(bundle.error().message()));

    for (const auto& problem : make_secrets_private(data_dir)) {
        log::warn(target, "couldn't make a secrets file private", {{"problem", problem}});
    }

    if (const char* path = std::getenv("PATH")) engine->tool_env.path = path;
    engine->tool_env.ca_bundle = std::move(*bundle);
    engine->tool_env.uv = find_uv_program(engine->tool_env.path, data_dir / "bin").value_or("uv");

    std::vector<store::StartupNotice> notices;
    auto handle = store::store_unavailable_notice(data_dir, notices);
    if (handle) engine->store = std::move(*handle);
    for (auto& notice : notices) {
        NotificationInput input;
        input.key = notice.key;
        input.text = notice.text;
        input.lamp = NotificationLamp::warn;
        raise_notification(*engine, std::move(input));
        log::warn(target, "store notice", {{"key", notice.key}, {"text", notice.text}});
    }
    for (const auto& removed : config::removed_variables_notices(loaded->removed)) {
        log::warn(target, removed.text);
        raise_notification(*engine, notify_env_removed(removed));
    }
    // monitor history, deliveries, terminals, tasks, scratchpads, calls, secrets, avatar and proxy
    // state are loaded here as their subsystems land.
    return engine;
}

} // namespace wyvel::engine
