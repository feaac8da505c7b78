#pragma once
// The call apps meeting notes know: their names, and whose sound is the far side of a call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::meetings {

// The display name of a known call app ("zoom" gives "Zoom"); none for another id.
std::optional<std::string_view> call_app_name(std::string_view app);

// The processes whose sound is recorded as the far side of a call in `app`, seen in `process`;
// empty means every app's sound.
std::vector<std::string> meeting_audio_sources(std::string_view app, std::string_view process);

} // namespace wyvel::meetings
