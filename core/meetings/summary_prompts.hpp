#pragma once
// The text side of a meeting's summary: the transcript cut into parts that fit the model, the
// three prompts (a part, a merge of part notes, the final notes) and the reading of the answer.

#include "core/api/records/meeting_records.hpp"
#include "core/meetings/meeting_store.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::meetings {

// Whole transcript lines packed in order, each part under `limit` bytes; a line longer than
// that is cut to fit, on a character boundary.
std::vector<std::string> transcript_parts(const std::vector<api::meetings::Segment>& segments, std::size_t limit);
// Notes joined by a blank line, each batch within `limit` bytes unless one note alone is longer.
std::vector<std::string> merge_batches(const std::vector<std::string>& notes, std::size_t limit);

// Each is the messages array: the system prompt, then the user's text.
nlohmann::json part_prompt(std::string_view part, std::size_t index, std::size_t count);
nlohmann::json merge_prompt(std::string_view batch);
nlohmann::json notes_prompt(std::string_view text, bool from_notes);

// The answer's summary (Markdown), action items and title.
MeetingNotes parse_meeting_notes(std::string_view answer);

// Pieces of the reader, exposed for their own cases.
std::optional<std::string> list_item_body(std::string_view line);
std::string strip_emphasis(std::string_view text);
bool is_empty_item(std::string_view body);
std::optional<std::vector<std::uint64_t>> parse_clock(std::string_view text);

} // namespace wyvel::meetings
