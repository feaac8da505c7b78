#include "voice/call_detection.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace wyvel::voice {
namespace {

struct MeetingApp {
    std::string_view key, display;
    std::vector<std::string_view> programs;
    bool browser;
};

const std::vector<MeetingApp>& meeting_apps() {
    static const std::vector<MeetingApp> apps = {
        {"zoom", "Zoom", {"zoom", "zoom.real"}, false},
        {"meet", "Google Meet",
         {"chrome", "google-chrome", "chromium", "chromium-browser", "firefox", "firefox-esr", "msedge", "brave"}, true},
        {"teams", "Microsoft Teams", {"teams-for-linux", "teams"}, false},
        {"slack", "Slack", {"slack"}, false},
        {"facetime", "FaceTime", {}, false},
    };
    return apps;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> browser_names = {{
    {"chrome", "Chrome"}, {"safari", "Safari"}, {"webkit", "Safari"}, {"thebrowser", "Arc"},
    {"arc", "Arc"}, {"edge", "Edge"}, {"firefox", "Firefox"}, {"brave", "Brave"},
}};

std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

} // namespace

std::optional<DetectedCall> match_meeting_app(const std::string& program, const std::vector<std::string>& enabled) {
    auto name = lower_ascii(program);
    for (const auto& app : meeting_apps()) {
        if (std::ranges::find(enabled, app.key) == enabled.end()) continue;
        if (std::ranges::find(app.programs, name) == app.programs.end()) continue;
        std::string label = std::string(app.display) + " call";
        if (app.browser) {
            // Linux programs have no ".exe": the whole name is searched.
            std::string_view searched = name;
            label = "call in your browser";
            for (auto [pattern, browser] : browser_names) {
                if (searched.find(pattern) != std::string_view::npos) {
                    label = "call in " + std::string(browser);
                    break;
                }
            }
        }
        return DetectedCall{std::string(app.key), label, name};
    }
    return std::nullopt;
}

std::vector<CallEvent> update_calls(CallTracker& tracker, std::chrono::milliseconds now,
                                    const std::vector<DetectedCall>& calls, bool dictation_recording) {
    using namespace std::chrono_literals;
    for (const auto& call : calls) {
        auto [entry, made] = tracker.entries.try_emplace(call.app, CallEntry{call, now, now, false});
        entry->second.last_seen = now;
    }
    std::erase_if(tracker.recent_starts, [&](auto at) { return now - at >= 3600s; });
    std::vector<CallEvent> starts, ends;
    std::vector<std::string> over;
    for (auto& [key, entry] : tracker.entries) {
        if (now - entry.last_seen >= 12s) {
            over.push_back(key);
        } else if (!dictation_recording && entry.last_seen == now && !entry.announced && now - entry.first_seen >= 2s &&
                   tracker.recent_starts.size() < 6) {
            entry.announced = true;
            tracker.recent_starts.push_back(now);
            starts.push_back({true, entry.call});
        }
    }
    for (const auto& key : over) {
        auto entry = tracker.entries.extract(key);
        if (entry.mapped().announced) ends.push_back({false, entry.mapped().call});
    }
    starts.insert(starts.end(), ends.begin(), ends.end());
    return starts;
}

void clear_calls(CallTracker& tracker) {
    tracker.entries.clear();
}

} // namespace wyvel::voice
