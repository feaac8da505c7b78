#include "core/meetings/call_apps.hpp"

#include "core/base/utf8.hpp"

#include <array>
#include <span>

namespace wyvel::meetings {

namespace {

struct MeetingApp {
    std::string_view key;
    std::string_view name;
    std::span<const std::string_view> processes;  // as the system names the programs
    bool browser = false;
};

constexpr std::string_view zoom[] = {"zoom"};
constexpr std::string_view browsers[] = {"chrome", "msedge", "firefox", "brave", "arc"};
constexpr std::string_view teams[] = {"ms-teams", "teams"};
constexpr std::string_view slack[] = {"slack"};

constexpr std::array<MeetingApp, 5> catalogue = {{
    {"zoom", "Zoom", zoom, false},
    {"meet", "Google Meet", browsers, true},
    {"teams", "Microsoft Teams", teams, false},
    {"slack", "Slack", slack, false},
    {"facetime", "FaceTime", {}, false},
}};

const MeetingApp* find_app(std::string_view key) {
    for (const auto& app : catalogue)
        if (app.key == key) return &app;
    return nullptr;
}

} // namespace

std::optional<std::string_view> call_app_name(std::string_view app) {
    if (const auto* found = find_app(app)) return found->name;
    return std::nullopt;
}

std::vector<std::string> meeting_audio_sources(std::string_view app, std::string_view process) {
    const auto* found = find_app(app);
    // Teams is recorded from every app's sound.
    if (!found || found->key == "teams") return {};
    if (!found->browser) return {found->processes.begin(), found->processes.end()};
    for (auto name : found->processes) {
        if (process.size() < name.size() || !equals_ignoring_ascii_case(process.substr(0, name.size()), name)) continue;
        if (process.size() == name.size() || process[name.size()] == '.') return {std::string(name)};
    }
    return {};
}

} // namespace wyvel::meetings
