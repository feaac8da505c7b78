#pragma once
// The meeting-notes prompts: whether the prompt window should exist, and the two notifications,
// each shown once per call asked about and once per meeting whose notes are ready.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::app {

enum class MeetingNoticeKind { take_notes, notes_ready };

struct MeetingNotice {
    MeetingNoticeKind kind;
    std::string title;
    std::string body;
    std::optional<std::uint64_t> since;  // the call's start, for "Take notes"
};

class MeetingPrompts {
public:
    // The notices this state brings that weren't shown yet; each is remembered before it is shown.
    std::vector<MeetingNotice> notices(const nlohmann::json& state);

private:
    std::mutex lock_;
    std::optional<std::uint64_t> last_asked_;
    std::optional<std::string> last_ready_;
};

// `meetings.on` is true: the prompt window exists.
bool meeting_notes_on(const nlohmann::json& state);

} // namespace wyvel::app
