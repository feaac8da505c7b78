#pragma once
// How a transcript reads everywhere (the export, the summary's prompts, the detail answer): the
// microphone's echoes of the far side left out, and one stamped line per segment.

#include "core/api/records/meeting_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::meetings {

// The segments kept, in order: a "you" segment of 3 words or more goes when a "them" segment
// within 1.5 s of it shares at least 60 % of its words.
std::vector<api::meetings::Segment> without_echo(const std::vector<api::meetings::Segment>& segments);

// "[mm:ss] You: text", the text trimmed.
std::vector<std::string> transcript_lines(const std::vector<api::meetings::Segment>& segments);

// mm:ss below an hour, then h:mm:ss; milliseconds dropped.
std::string elapsed_stamp(std::uint64_t ms);

} // namespace wyvel::meetings
