#include "core/engine/state_record.hpp"

#include "core/api/state.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/notifications.hpp"
#include "core/platform/memory.hpp"
#include "core/supervisor/supervisor.hpp"

#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace wyvel::engine {
namespace {

// The program folder of the running daemon; empty when /proc doesn't say.
std::filesystem::path own_program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

} // namespace

std::string cli_command_path(const std::filesystem::path& data_dir) {
    // The running program stays in its folder, even once its file is replaced.
    static const auto dir = own_program_dir();
    if (!dir.empty()) {
        auto beside = dir / "wyvel";
        std::error_code ec;
        if (std::filesystem::exists(beside, ec) && !std::filesystem::is_directory(beside, ec)) return beside.string();
    }
    return (data_dir / "bin" / "wyvel").string();
}

api::WyvelState state_snapshot(const Engine& engine, const StateMembers& members) {
    const auto config = config_snapshot(engine);
    const auto listening = listening_snapshot(engine);
    api::WyvelState s;
    // What the engine knows itself; each subsystem's members (runtimes, services, workspace jobs, …)
    // come from its writer, last.
    s.parked_paths = config.parked;
    s.dumps_capturing = config.capture_dumps;
    s.otlp_port = listening.otlp;
    s.laravel_details = config.laravel_details;
    s.recording = config.record_requests;
    s.preferences = config.preferences;
    s.php_settings = config.php_settings;
    s.php_conf_dir = (engine.data_dir / "php" / "conf.d").string();
    s.wyvel_command = cli_command_path(engine.data_dir);
    s.xdebug = config.xdebug;
    // Every entry of the process table counts, whatever its state.
    if (engine.supervisor) s.running_count = engine.supervisor->process_names().size();
    s.php_default = config.php_version;
    // No newer default is suggested: no line newer than the packaged ones can be installed here.
    s.webhook_keep_days = config.webhooks->keep_days;
    {
        std::lock_guard lock(engine.notifications->lock);
        s.notifications_unread = engine.notifications->list.unread();
    }
    s.notification_settings = config.notifications;
    // pair and the rest of pairSettings: the pair subsystem's writer.
    s.pair_settings.settings = config.pair;
    s.pair_settings.default_name = api::default_pair_name();
    // models and llm: idle until the local models subsystem lands, but judged against this machine.
    s.models.hardware.ram_gb = platform::machine_memory_gib();
    s.ai_settings = config.ai;
    // voice and meetings: the meetings subsystem's writer.
    s.endpoint.on = config.ai->endpoint;
    if (listening.endpoint.port) s.endpoint.port = *listening.endpoint.port;
    s.endpoint.listening = listening.endpoint.listening;
    s.endpoint.error = listening.endpoint.error;
    s.features = config.features;
    for (const auto& write : members) write(engine, config, s);
    return s;
}

std::string SharedBuilds::text(const std::function<std::string()>& build) {
    std::unique_lock hold(lock_);
    const std::uint64_t ticket = ++calls_;
    for (;;) {
        if (covered_ >= ticket) {
            if (failed_) throw std::runtime_error("the state build failed");
            return latest_;
        }
        if (!building_) {
            building_ = true;
            const std::uint64_t covers = calls_;
            hold.unlock();
            std::string text;
            bool failed = false;
            try {
                text = build();
            } catch (...) {
                failed = true;
            }
            hold.lock();
            latest_ = std::move(text);
            failed_ = failed;
            covered_ = covers;
            building_ = false;
            built_.notify_all();
            continue;
        }
        built_.wait(hold);
    }
}

} // namespace wyvel::engine
