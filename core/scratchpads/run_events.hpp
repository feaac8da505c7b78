#pragma once
// What a run keeps of what it reports: bounded in bytes and items, consecutive output of one
// stream merged, dumps numbered and marked for Explain; and the readers of the runner's event
// file and of its output pipes.

#include "core/api/records/scratchpad_records.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::scratchpads {

using api::RunEvent;

inline constexpr std::uint64_t run_keep_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t run_keep_items = 2000;
// The kinds kept past the bounds (context, error, boot, timing) are bounded too: user code
// can write as many of them as it likes.
inline constexpr std::size_t run_keep_always = 200;
// What one pass over the event file reads, and the longest line it takes. A result line carries
// its text, table and JSON together, each escaped: a value the run may keep whole (run_keep_bytes)
// must fit in one line.
inline constexpr std::size_t event_read_pass = 4 * 1024 * 1024;
inline constexpr std::size_t event_line_limit = 8 * 1024 * 1024;

struct RunEventLog {
    std::vector<RunEvent> events;
    std::uint64_t bytes = 0;
    bool truncated = false;
    std::uint64_t dumps = 0;
    std::size_t always_kept = 0;
};

std::uint64_t event_size(const RunEvent& event);

// Keeps what the bounds let through and answers the accepted events (unmerged, with their dump
// numbers), followed by the note when this batch reached the bounds.
std::vector<RunEvent> collect_run_output(RunEventLog& log, std::vector<RunEvent> batch);

// The events as clients get them: a dump's query connection is kept for explaining only.
std::vector<RunEvent> events_for_clients(std::vector<RunEvent> events);

// One line of events.ndjson; none when it isn't one of the events.
std::optional<RunEvent> parse_run_event_line(std::string_view line);

// The runner's event file, read from where the last pass ended.
struct EventFileReader {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::string carry;      // the unfinished last line, as bytes
    bool skipping = false;  // the rest of a line over the limit is dropped up to its line feed
};
struct EventLines {
    std::vector<std::string> lines;  // decoded, line ends removed
    std::size_t dropped = 0;         // lines cut for being longer than the limit
    bool more = false;               // the pass stopped at its limit: the file may hold more
};
// The complete lines written since the last pass; a missing file gives none.
EventLines read_new_event_lines(EventFileReader& reader, std::size_t pass_limit = event_read_pass,
                                std::size_t line_limit = event_line_limit);

// The part of a stream's pending bytes that can be shown now, CRLF made LF; an unfinished UTF-8
// sequence and a final CR wait for the next bytes unless the stream has ended.
std::string take_output_text(std::string& pending, bool ended);

// The note for lines over the limit.
std::string long_line_note(std::size_t dropped);

} // namespace wyvel::scratchpads
