#pragma once
// Keeps the voice helper running while the daemon wants dictation or meeting notes, tells the
// daemon (at most once a minute) when it can't, and asks the helper one-shot questions.

#include "app/keeping/kept_helpers.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

inline constexpr std::string_view voice_not_installed = "Dictation isn't installed with this build of Quenlo. Reinstall Quenlo.";
inline constexpr std::string_view voice_keeps_stopping =
    "Dictation keeps stopping. Its log is voice-helper.log in Quenlo's logs folder.";

struct VoiceWants {
    bool helper = false;     // a helper process should run
    bool hud = false;        // the dictation display should exist
    bool connected = false;  // a helper is linked to the daemon
};
VoiceWants read_voice_wants(const nlohmann::json& state);

struct VoiceHelper {
    StartBudget budget;
    HelperSlot slot;
    std::mutex report_lock;
    std::optional<HelperClock::time_point> last_report;
    std::function<std::optional<std::filesystem::path>()> locate;
    std::function<HelperClock::time_point()> now = [] { return HelperClock::now(); };
};

struct VoiceHooks {
    // Sends POST /v1/voice/start-failed with the message; must not wait for it.
    std::function<void(std::string message)> report_start_failed;
    // Brings the dictation display in line: made when wanted and missing, closed when not wanted.
    std::function<void(bool wanted)> sync_hud;
};

// One pass over a state record. Never fails.
void follow_voice_state(VoiceHelper& helper, const nlohmann::json& state, const VoiceHooks& hooks);

// engines/voice/wyvel_voice beside the app, else wyvel_voice beside it; an empty file doesn't count.
std::optional<std::filesystem::path> voice_helper_exe_path();

// The arguments of voice_permissions, or "unknown permission {request}".
std::expected<std::vector<std::string>, std::string> voice_permissions_args(const std::optional<std::string>& request);

std::expected<nlohmann::json, std::string> run_voice_helper(const std::optional<std::filesystem::path>& program,
                                                            std::vector<std::string> args);

} // namespace wyvel::app
