#include "core/scratchpads/run_events.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/monitor/explain_checks.hpp"

#include <fmt/format.h>

#include <fstream>
#include <type_traits>

namespace wyvel::scratchpads {
namespace {

namespace ev = api::run_events;

const std::string truncated_note = fmt::format(
    "The rest of this run's output was left out: a run keeps up to {} MB and {} items.", run_keep_bytes >> 20,
    run_keep_items);

bool always_kept(const RunEvent& event) {
    return std::holds_alternative<ev::Context>(event) || std::holds_alternative<ev::Error>(event) ||
           std::holds_alternative<ev::Boot>(event) || std::holds_alternative<ev::Timing>(event);
}

void mark_dump(api::Dump& dump, std::uint64_t number) {
    dump.id = number;
    dump.explain_note.reset();
    dump.explainable = false;
    if (!dump.query) return;
    dump.explainable = monitor::is_explainable_connection(*dump.query);
    if (dump.query->driver == "mongodb") dump.explain_note = "Explain isn't for MongoDB";
}

// How many bytes at the end of `bytes` start a UTF-8 sequence that isn't finished yet.
std::size_t unfinished_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t need = 0;
        if ((c & 0xE0) == 0xC0) need = 2;
        else if ((c & 0xF0) == 0xE0) need = 3;
        else if ((c & 0xF8) == 0xF0) need = 4;
        if (need > back && is_utf8(bytes.substr(0, n - back))) return back;
        return 0;
    }
    return 0;
}

} // namespace

std::vector<RunEvent> events_for_clients(std::vector<RunEvent> events) {
    for (auto& event : events)
        if (auto* dump = std::get_if<api::Dump>(&event)) dump->query.reset();
    return events;
}

std::uint64_t event_size(const RunEvent& event) {
    return std::visit(
        [](const auto& e) -> std::uint64_t {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::Output> || std::is_same_v<T, ev::Note>) {
                return e.text.size();
            } else if constexpr (std::is_same_v<T, ev::Result>) {
                std::uint64_t size = e.text.size() + (e.json ? e.json->size() : 0);
                if (e.table)
                    for (const auto& row : e.table->rows)
                        for (const auto& cell : row) size += cell.size();
                return size;
            } else if constexpr (std::is_same_v<T, api::Dump>) {
                std::uint64_t size = e.file.size();
                for (const auto& value : e.values) size += value.size();
                return size;
            } else if constexpr (std::is_same_v<T, ev::Error>) {
                std::uint64_t size = e.message.size();
                for (const auto& frame : e.trace) size += frame.size();
                return size;
            } else {
                return 16;
            }
        },
        event);
}

std::vector<RunEvent> collect_run_output(RunEventLog& log, std::vector<RunEvent> batch) {
    std::vector<RunEvent> accepted;
    for (auto& event : batch) {
        const std::uint64_t total = log.bytes + event_size(event);
        if (always_kept(event)) {
            if (log.always_kept >= run_keep_always) continue;
            ++log.always_kept;
        } else {
            if (log.truncated) continue;
            if (total > run_keep_bytes || log.events.size() >= run_keep_items) {
                log.truncated = true;
                RunEvent note = ev::Note{truncated_note};
                log.events.push_back(note);
                accepted.push_back(std::move(note));
                continue;
            }
        }
        log.bytes = total;
        if (auto* dump = std::get_if<api::Dump>(&event)) mark_dump(*dump, ++log.dumps);
        auto* output = std::get_if<ev::Output>(&event);
        auto* last = log.events.empty() ? nullptr : std::get_if<ev::Output>(&log.events.back());
        if (output && last && last->stream == output->stream) last->text += output->text;
        else log.events.push_back(event);
        accepted.push_back(std::move(event));
    }
    return accepted;
}

std::optional<RunEvent> parse_run_event_line(std::string_view line) {
    // JSON itself allows ASCII blanks only; runners may pad a line with any Unicode space.
    line = trim_unicode_space(line);
    auto decoded = codec::decode_json<RunEvent>(line);
    if (!decoded) return std::nullopt;
    // The tagged reader goes through a parsed value; a dump is read again from the text so that its
    // bindings keep the characters they were written with.
    if (std::holds_alternative<api::Dump>(*decoded)) {
        auto dump = codec::decode_json<api::Dump>(line);
        if (!dump) return std::nullopt;
        return RunEvent(std::move(*dump));
    }
    return std::move(*decoded);
}

EventLines read_new_event_lines(EventFileReader& reader, std::size_t pass_limit, std::size_t line_limit) {
    EventLines out;
    std::ifstream in(reader.path, std::ios::binary);
    if (!in) return out;
    in.seekg(static_cast<std::streamoff>(reader.offset));
    if (!in) return out;
    std::string bytes(pass_limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    reader.offset += bytes.size();
    out.more = bytes.size() == pass_limit;

    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        const std::string_view piece =
            std::string_view(bytes).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (reader.skipping) {
            if (end != std::string::npos) reader.skipping = false;
        } else if (reader.carry.size() + piece.size() > line_limit) {
            reader.carry.clear();
            reader.skipping = end == std::string::npos;
            ++out.dropped;
        } else {
            reader.carry.append(piece);
            if (end != std::string::npos) {
                if (!reader.carry.empty() && reader.carry.back() == '\r') reader.carry.pop_back();
                out.lines.push_back(utf8_lossy(reader.carry));
                reader.carry.clear();
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string take_output_text(std::string& pending, bool ended) {
    std::size_t keep = ended ? 0 : unfinished_tail(pending);
    if (!ended && keep == 0 && !pending.empty() && pending.back() == '\r') keep = 1;
    const std::string taken = utf8_lossy(std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
    std::string text;
    text.reserve(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i] == '\r' && i + 1 < taken.size() && taken[i + 1] == '\n') continue;
        text += taken[i];
    }
    return text;
}

std::string long_line_note(std::size_t dropped) {
    return fmt::format("{} event {} left out: a line may hold up to {} MB.", dropped, dropped == 1 ? "line was" : "lines were",
                       event_line_limit >> 20);
}

} // namespace wyvel::scratchpads
