#include "app/keeping/voice_helper.hpp"

#include "app/keeping/daemon_keeper.hpp"
#include "core/base/log.hpp"

namespace wyvel::app {

namespace {

constexpr std::string_view log_target = "quenlo_app";

std::optional<bool> flag(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

} // namespace

VoiceWants read_voice_wants(const nlohmann::json& state) {
    VoiceWants wants;
    if (!state.is_object()) return wants;
    auto voice = state.find("voice");
    if (voice == state.end() || !voice->is_object()) return wants;
    wants.hud = flag(*voice, "wanted").value_or(false);
    wants.helper = flag(*voice, "helper").value_or(wants.hud);
    wants.connected = flag(*voice, "connected").value_or(false);
    return wants;
}

std::optional<std::filesystem::path> voice_helper_exe_path() {
    for (auto place : {"engines/voice/wyvel_voice", "wyvel_voice"}) {
        auto found = program_beside_app(place);
        std::error_code ec;
        if (found && std::filesystem::file_size(*found, ec) > 0 && !ec) return found;
    }
    return std::nullopt;
}

namespace {

// True when a helper now runs.
bool start_voice_helper(VoiceHelper& helper, const std::optional<std::filesystem::path>& program) {
    if (!helper.budget.take(helper.now())) return false;
    if (!program) {
        log::warn(log_target, "the voice helper isn't next to the app");
        return false;
    }
    auto started = start_kept_helper(*program, {{"VK_LOADER_LAYERS_DISABLE", "~implicit~"}}, helper_logs_dir(), "voice-helper.log");
    if (!started) {
        log::warn(log_target, "couldn't start the voice helper", {{"error", started.error().message()}});
        return false;
    }
    log::info(log_target, "started the voice helper", {{"pid", started->pid}});
    helper.slot.child = std::move(*started);
    return true;
}

void report_failed_start(VoiceHelper& helper, const VoiceHooks& hooks, bool installed) {
    std::lock_guard lock(helper.report_lock);
    const auto now = helper.now();
    if (helper.last_report && now - *helper.last_report < std::chrono::seconds(60)) return;
    helper.last_report = now;
    if (hooks.report_start_failed)
        hooks.report_start_failed(std::string(installed ? voice_keeps_stopping : voice_not_installed));
}

} // namespace

void follow_voice_state(VoiceHelper& helper, const nlohmann::json& state, const VoiceHooks& hooks) {
    const VoiceWants wants = read_voice_wants(state);
    {
        std::lock_guard lock(helper.slot.lock);
        forget_exited_helper(helper.slot);
        if (!wants.helper && helper.slot.child) {
            auto child = std::move(*helper.slot.child);
            helper.slot.child.reset();
            stop_helper_later(std::move(child), true);
        }
        if (wants.helper && !helper.slot.child && !wants.connected) {
            const auto program = helper.locate ? helper.locate() : voice_helper_exe_path();
            if (!start_voice_helper(helper, program)) report_failed_start(helper, hooks, program.has_value());
        }
    }
    if (hooks.sync_hud) hooks.sync_hud(wants.hud);
}

std::expected<std::vector<std::string>, std::string> voice_permissions_args(const std::optional<std::string>& request) {
    return permissions_args(request, {"microphone", "accessibility", "inputMonitoring"});
}

std::expected<nlohmann::json, std::string> run_voice_helper(const std::optional<std::filesystem::path>& program,
                                                            std::vector<std::string> args) {
    if (!program) return std::unexpected(std::string(voice_not_installed));
    return run_helper_once(*program, std::move(args), "The voice helper");
}

} // namespace wyvel::app
