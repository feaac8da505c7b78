#include "daemon/engine_start.hpp"

#include "core/base/log.hpp"
#include "core/ca/ca_error.hpp"
#include "core/ca/local_ca.hpp"
#include "core/ca/trust_bundle.hpp"
#include "core/client/data_folders.hpp"
#include "core/config/config_file.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_folders.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/platform/files.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/monitor/history/history_db.hpp"
#include "core/monitor/intake.hpp"
#include "core/store/monitor_opening.hpp"
#include "core/store/open_store.hpp"
#include "daemon/subsystems.hpp"

#include <cstdlib>
#include <future>
#include <utility>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";
// Deep enough for generated/<kind>/<site>/<file> and services/<id>/data/<file>.
constexpr int stale_temp_depth = 3;

} // namespace

engine::EngineResult<std::shared_ptr<engine::Engine>> engine_start(std::filesystem::path data_dir) {
    if (auto folders = client::create_engine_folders(data_dir); !folders) {
        return std::unexpected(engine::EngineError::config(std::move(folders.error())));
    }
    // Writes cut short by a crash leave their temporary files; nothing of this run has written yet.
    platform::remove_stale_temp_files(data_dir, stale_temp_depth);

    auto loaded = config::load_config(data_dir);
    if (!loaded) return std::unexpected(engine::EngineError::config(std::move(loaded.error())));

    auto engine = std::make_shared<engine::Engine>();
    install_state(*engine);
    data_dir_of(*engine) = data_dir;
    *config_of(*engine) = std::move(loaded->config);
    if (!loaded->removed.empty()) {
        // The file must stop holding what sites may no longer set; the start goes on either way.
        if (auto saved = config::save_config(*config_of(*engine), data_dir); !saved) {
            log::warn(target, "couldn't save config.toml without the removed site variables",
                      {{"error", saved.error().text()}});
        }
    }
    // The authority with its trust bundle and the store are a fresh start's two largest steps and
    // need nothing of each other: the store opens while the system's roots are read.
    using Authority = engine::EngineResult<std::pair<std::shared_ptr<const ca::LocalCa>, std::filesystem::path>>;
    auto authority =
        std::async(std::launch::async | std::launch::deferred,
                   [&data_dir, tld = config_of(*engine)->tld]() -> Authority {
                       auto made = ca::create_ca(data_dir / "ca", data_dir / "certs", tld);
                       if (!made) return std::unexpected(ca::engine_error(made.error()));
                       auto bundle = ca::write_ca_bundle(data_dir, (*made)->ca_pem);
                       if (!bundle)
                           return std::unexpected(engine::EngineError::other(bundle.error().message()));
                       return std::pair{std::move(*made), std::move(*bundle)};
                   });

    // The history is a database of its own, so it opens beside the main store too.
    auto history = std::async(std::launch::async | std::launch::deferred,
                              [&data_dir] { return monitor::open_monitor_db(data_dir); });

    std::vector<store::StartupNotice> notices;
    store::StoreOpenOptions store_options;
    for (const auto& subsystem : subsystems()) {
        if (subsystem.store_steps) subsystem.store_steps(store_options, data_dir);
    }
    auto handle = store::store_unavailable_notice(data_dir, notices, store_options);
    auto ready = authority.get();
    auto opened_history = history.get();
    if (!ready) {
        if (handle) store::close_store(*handle);
        if (opened_history) store::close_store(opened_history->handle);
        return std::unexpected(std::move(ready.error()));
    }
    ca_of(*engine) = std::move(ready->first);
    if (handle) store_of(*engine) = std::make_shared<store::StoreHandle>(std::move(*handle));

    for (const auto& problem : engine::make_secrets_private(data_dir)) {
        log::warn(target, "couldn't make a secrets file private", {{"problem", problem}});
    }

    if (const char* path = std::getenv("PATH")) tool_env_of(*engine).path = path;
    tool_env_of(*engine).ca_bundle = std::move(ready->second);
    tool_env_of(*engine).uv =
        engine::find_uv_program(tool_env_of(*engine).path, data_dir / "bin").value_or("uv");
    auto open_history = [&opened_history] { return std::move(opened_history); };
    monitor_of(*engine) =
        monitor::make_monitor_state(store::open_monitor_history(open_history, data_dir, !handle, notices));
    for (auto& notice : notices) {
        engine::NotificationInput input;
        input.key = notice.key;
        input.text = notice.text;
        input.lamp = engine::NotificationLamp::warn;
        engine::raise_notification(*engine, std::move(input));
        log::warn(target, "store notice", {{"key", notice.key}, {"text", notice.text}});
    }
    load_state(engine);
    for (const auto& removed : config::removed_variables_notices(loaded->removed)) {
        log::warn(target, removed.text);
        engine::raise_notification(*engine, engine::notify_env_removed(removed));
    }
    return engine;
}

} // namespace wyvel::daemon
