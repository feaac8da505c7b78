#pragma once
// Telling the daemon when a call starts and ends in a meeting app the user enabled: which programs
// record from a microphone, mapped to the app catalogue, debounced over the polls.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::voice {

struct DetectedCall {
    std::string app;     // catalogue key
    std::string name;    // "Zoom call", "call in Firefox"
    std::string process; // the program name that revealed it
    bool operator==(const DetectedCall&) const = default;
};

struct CallEntry {
    DetectedCall call;
    std::chrono::milliseconds first_seen{}, last_seen{};
    bool announced = false;
};

struct CallTracker {
    std::map<std::string, CallEntry> entries;
    std::vector<std::chrono::milliseconds> recent_starts;
};

struct CallEvent {
    bool started = false; // else ended
    DetectedCall call;
};

std::optional<DetectedCall> match_meeting_app(const std::string& program, const std::vector<std::string>& enabled);
std::vector<CallEvent> update_calls(CallTracker& tracker, std::chrono::milliseconds now,
                                    const std::vector<DetectedCall>& calls, bool dictation_recording);
void clear_calls(CallTracker& tracker);

} // namespace wyvel::voice
