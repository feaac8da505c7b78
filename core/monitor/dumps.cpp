/*
 * Turns the events of an execution batch into dumps, keeps recent ones in a buffer shared under
 * one lock, and answers questions about them by site or request. Control runs from
 * derive_batch_dumps, which builds dumps without an id or time, to push_dump, which stamps them,
 * stores them newest first and hands them to the on_dump callback. The slow-query and notification
 * helpers read the id and time, so they give useful results only for dumps that have been pushed.
 * Durations travel as text in a dump's meta, which query_ms_of parses back into a number.
 */
#include "core/monitor/dumps.hpp"

#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/monitor/explain_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace wyvel::monitor {
namespace {

// In bytes, and applied to the SQL and to its bindings separately.
constexpr std::size_t query_text_limit = 65536;

std::optional<std::string_view> dump_kind_of(std::string_view event_kind) {
    // Exceptions share the "log" kind with plain log events, so both count against the same
    // per-kind limit in the buffer.
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"dump", "dump"}, {"dd", "dd"},   {"query", "query"},       {"http", "http"}, {"view", "view"},
        {"log", "log"},   {"exception", "log"}, {"job", "job"}, {"job.queued", "job"},
    };
    for (const auto& [event, dump] : kinds) {
        if (event == event_kind) return dump;
    }
    return std::nullopt;
}

// The longest beginning of at most `limit` bytes that ends where a character ends.
std::size_t cut_point(const std::string& text, std::size_t limit) {
    // The text must hold at least `limit` bytes. If the limit falls on the second byte of a
    // two-byte character such as C3 A9, the step back lands on C3 and the whole character is left
    // out.
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The agents send an exception's class as its name and its message apart; the class alone
// doesn't tell the user what went wrong.
std::optional<std::string> exception_said(const ExecutionEvent& event) {
    if (event.kind != "exception") return std::nullopt;
    const auto message = event.attrs.find("message");
    if (message == event.attrs.end() || !message->second.is_string() || message->second.get_ref<const std::string&>().empty())
        return std::nullopt;
    const auto& text = message->second.get_ref<const std::string&>();
    if (!event.name || event.name->empty()) return text;
    return *event.name + ": " + text;
}

} // namespace

// Ids count up from the clock's milliseconds rather than from a fixed number; the floor of 1 keeps
// a zero or negative clock from giving id 0 or a huge wrapped value.
DumpBuffer::DumpBuffer() : next_id(static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 1))) {}

void push_dump(DumpBuffer& buffer, Dump dump) {
    if (!buffer.enabled) return;
    dump.id = buffer.next_id++;
    dump.at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    // Whatever the caller put in these two fields is discarded; they are decided here alone.
    dump.explainable = false;
    dump.explain_note.reset();
    // An oversized query loses only its structured part: the dump is still stored and announced,
    // but can't be explained. Exactly 65536 bytes still passes.
    if (dump.kind != "query" || !dump.query || dump.query->sql.size() > query_text_limit ||
        (dump.query->bindings && dump.query->bindings->text.size() > query_text_limit)) {
        dump.query.reset();
    } else if (dump.query->driver == "mongodb") {
        dump.explain_note = "Explain isn't for MongoDB";
    } else {
        dump.explainable = is_explainable_connection(*dump.query);
    }
    for (auto& value : dump.values) {
        if (value.size() <= dump_value_limit) continue;
        // The note is added after the cut, so a shortened value ends up slightly longer than the
        // limit unless the cut dropped more bytes than the note has.
        value.resize(cut_point(value, dump_value_limit));
        value += "\n\u2026 (cut at 256 KB)";
    }
    {
        std::lock_guard lock(buffer.lock);
        buffer.entries.push_front(dump);
        const auto same = static_cast<std::size_t>(std::count_if(
            buffer.entries.begin(), buffer.entries.end(), [&](const Dump& d) { return d.kind == dump.kind; }));
        // The limit holds per kind, so a flood of queries can't push out logs. Each push adds one
        // entry, so removing one is enough.
        if (same > dumps_per_kind) {
            auto oldest = std::find_if(buffer.entries.rbegin(), buffer.entries.rend(),
                                       [&](const Dump& d) { return d.kind == dump.kind; });
            // A reverse iterator's base() points one element past the one it refers to, hence the
            // step before converting.
            buffer.entries.erase(std::next(oldest).base());
        }
    }
    // Called after the lock is released, so the callback can use the buffer's other functions
    // without waiting on its own thread.
    if (buffer.on_dump) buffer.on_dump(dump);
}

// Works on its own copy, so the buffer keeps the query while the explain flag and note still reach
// the client.
Dump dump_for_clients(Dump dump) {
    dump.query.reset();
    return dump;
}

// The limit counts per kind, not in total: with a limit of 2, three queries and one log give three
// entries, newest first.
std::vector<Dump> collect_ring_entries(DumpBuffer& buffer, const std::optional<std::string>& site, std::size_t limit) {
    std::lock_guard lock(buffer.lock);
    std::map<std::string, std::size_t, std::less<>> counts;
    std::vector<Dump> out;
    for (const auto& d : buffer.entries) {
        if (site && d.site != *site) continue;
        if (++counts[d.kind] <= limit) out.push_back(dump_for_clients(d));
    }
    return out;
}

void clear_dumps(DumpBuffer& buffer, const std::optional<std::string>& site) {
    std::lock_guard lock(buffer.lock);
    if (!site) buffer.entries.clear();
    else std::erase_if(buffer.entries, [&](const Dump& d) { return d.site == *site; });
}

std::vector<Dump> dumps_of_request(DumpBuffer& buffer, std::uint64_t request_id) {
    std::vector<Dump> out;
    {
        std::lock_guard lock(buffer.lock);
        for (const auto& d : buffer.entries) {
            if (d.request_id == request_id) out.push_back(dump_for_clients(d));
        }
    }
    // The buffer runs newest first; sorting by id gives the request's dumps in the order they were
    // numbered.
    std::stable_sort(out.begin(), out.end(), [](const Dump& a, const Dump& b) { return a.id < b.id; });
    return out;
}

// Reads "12.50 ms" as 12.5. The number must fill everything before the unit, so "1,234 ms" gives
// nothing, as do a bare "ms" and "inf ms".
std::optional<double> query_ms_of(const Dump& dump) {
    if (dump.kind != "query" || !dump.meta) return std::nullopt;
    std::string_view meta = trim_unicode_space(*dump.meta);
    if (!meta.ends_with("ms")) return std::nullopt;
    meta = trim_unicode_space(meta.substr(0, meta.size() - 2));
    double ms = 0;
    auto [end, ec] = std::from_chars(meta.data(), meta.data() + meta.size(), ms);
    if (meta.empty() || ec != std::errc() || end != meta.data() + meta.size() || !std::isfinite(ms)) return std::nullopt;
    return ms;
}

std::optional<traffic::SlowQuery> slow_query_of(const Dump& dump) {
    if (!dump.slow) return std::nullopt;
    const auto ms = query_ms_of(dump);
    if (!ms) return std::nullopt;
    return traffic::SlowQuery{dump.at_ms, *ms, dump.request};
}

std::optional<engine::NotificationInput> dump_notification(const Dump& dump, std::string_view host) {
    const auto id = static_cast<std::int64_t>(dump.id);
    // Queries are judged by their time against the notice threshold, whatever their slow flag
    // says.
    if (const auto ms = query_ms_of(dump); ms && *ms >= slow_query_notice_ms)
        return engine::notify_slow_query(dump.site, host, *ms, id);
    // On a log dump the slow flag marks an exception, unless the event carried its own "slow"
    // value.
    if (dump.kind != "log" || !dump.slow) return std::nullopt;
    std::string_view line = dump.values.empty() ? std::string_view() : std::string_view(dump.values.front());
    if (const auto feed = line.find('\n'); feed != std::string_view::npos) {
        line = line.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return engine::notify_exception(dump.site, host, line, id);
}

std::vector<traffic::SlowQuery> slow_queries_of_site(DumpBuffer& buffer, std::string_view site) {
    std::vector<traffic::SlowQuery> out;
    std::lock_guard lock(buffer.lock);
    for (const auto& d : buffer.entries) {
        if (d.site != site) continue;
        if (auto query = slow_query_of(d)) out.push_back(std::move(*query));
    }
    // Oldest first, so that of equal times the earlier query stays the slowest.
    std::ranges::reverse(out);
    return out;
}

// Changes the batch: "text" is taken out of every event that has it, including those that yield no
// dump.
std::vector<Dump> derive_batch_dumps(Batch& batch) {
    std::vector<Dump> out;
    for (auto& event : batch.events) {
        std::optional<nlohmann::json> text;
        if (auto it = event.attrs.find("text"); it != event.attrs.end()) {
            text = std::move(it->second);
            event.attrs.erase(it);
        }
        const auto kind = dump_kind_of(event.kind);
        if (!kind) continue;
        Dump d;
        d.kind = std::string(*kind);
        // The first source present wins: values, text, exception message, then name. An empty
        // values array still wins and leaves the dump without values; a non-string item becomes
        // its JSON text.
        if (auto values = event.attrs.find("values"); values != event.attrs.end() && values->second.is_array()) {
            for (const auto& v : values->second) d.values.push_back(v.is_string() ? v.get<std::string>() : v.dump());
        } else if (text && text->is_string()) {
            d.values.push_back(text->get<std::string>());
        } else if (auto said = exception_said(event)) {
            d.values.push_back(std::move(*said));
        } else {
            d.values.push_back(event.name.value_or(""));
        }
        const bool query = d.kind == "query";
        if (auto meta = event.attrs.find("meta"); meta != event.attrs.end() && meta->second.is_string()) {
            d.meta = meta->second.get<std::string>();
        } else if (query) {
            // 1234 µs becomes "1.23 ms", the form query_ms_of reads back.
            if (event.duration_us) d.meta = fmt::format("{:.2f} ms", static_cast<double>(*event.duration_us) / 1000.0);
        } else {
            d.meta = event.status;
        }
        if (auto slow = event.attrs.find("slow"); slow != event.attrs.end() && slow->second.is_boolean()) {
            d.slow = slow->second.get<bool>();
        } else if (query) {
            // 100000 µs is 100 ms, and that exact duration already counts as slow.
            d.slow = event.duration_us && *event.duration_us >= 100000;
        } else {
            d.slow = event.kind == "exception";
        }
        if (query && event.name) {
            if (auto info = event.attrs.find("query"); info != event.attrs.end() && info->second.is_object()) {
                // A copy, so the event's own attributes stay as they were. The event's name
                // replaces any "sql" in it, and top-level bindings override nested ones, with null
                // removing them.
                nlohmann::json object = info->second;
                object["sql"] = *event.name;
                if (auto bindings = event.attrs.find("bindings"); bindings != event.attrs.end()) {
                    if (bindings->second.is_null()) object.erase("bindings");
                    else object["bindings"] = bindings->second;
                }
                // If decoding fails the dump is kept without a query, and push_dump then leaves it
                // unexplainable.
                if (auto read = codec::decode_json_value<api::QueryInfo>(object)) d.query = std::move(*read);
            }
        }
        d.site = batch.site;
        d.request = batch.execution.name.value_or("");
        d.request_id = batch.execution.request_id;
        d.file = event.file.value_or("");
        d.line = event.line.value_or(0);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace wyvel::monitor
