#include "core/monitor/collector.hpp"

#include "core/base/free_memory.hpp"
#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/monitor/analysis.hpp"
#include "core/monitor/held_bytes.hpp"
#include "core/monitor/history/groups.hpp"
#include "core/proxy/monitoring/resting_text.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace wyvel::monitor {
namespace {

constexpr std::string_view target = "wyveld";

std::int64_t started_ms_of(const WireExecution& e) {
    if (!e.started_at_us) return now_ms();
    const double ms = *e.started_at_us / 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::string app_field_name(const std::string& name) {
    return name.size() > 3 && name.starts_with("app.") ? name : "app." + name;
}

ExecutionDetail new_execution(const Batch& b) {
    ExecutionDetail d;
    d.id = b.execution.id;
    d.trace = b.execution.request_id ? b.execution.request_id : b.execution.page_id;
    d.origin_request = b.execution.origin_request_id;
    d.site = b.site;
    d.source = b.execution.source;
    d.name = b.execution.name.value_or("");
    d.started_ms = started_ms_of(b.execution);
    d.framework = b.execution.framework;
    return d;
}

// The batch is the collector's own by now: its parts move, as this runs under the collector's lock.
void merge_batch_into_execution(ExecutionDetail& d, Batch& b) {
    if (d.events.empty()) {
        d.events = std::move(b.events);
    } else {
        d.events.insert(d.events.end(), std::make_move_iterator(b.events.begin()), std::make_move_iterator(b.events.end()));
    }
    b.events.clear();
    for (auto& [name, value] : b.fields) d.fields[app_field_name(name)] = std::move(value);
    if (b.end) {
        d.duration_ms = b.end->duration_us ? std::optional(*b.end->duration_us / 1000.0) : std::nullopt;
        d.status = b.end->status;
        d.memory_kb = b.end->memory_kb;
        d.stages = std::move(b.end->stages);
        // An OpenTelemetry execution is named by its method and route already.
        if (b.end->route && d.source != ExecutionSource::otel) d.name = std::move(*b.end->route);
        if (b.end->user_id) d.fields["user.id"] = std::move(*b.end->user_id);
    }
    if (b.execution.name && d.name.empty()) d.name = *b.execution.name;
    const auto& queued = b.execution.queued_at_us;
    const auto& started = b.execution.started_at_us;
    if (queued && started && *queued <= *started) {
        const double n = std::round((*started - *queued) / 1000.0 * 1000.0);
        d.stages["wait"] = n / 1000.0;
    }
}

// Log events join the trace's OpenTelemetry execution, or one of their own when it has none.
void add_trace_events(TraceDetail& trace, RequestLogEntry logs) {
    auto own = std::find_if(trace.executions.begin(), trace.executions.end(),
                            [](const ExecutionDetail& e) { return e.source == ExecutionSource::otel; });
    if (own == trace.executions.end()) {
        ExecutionDetail d;
        d.id = "otel-log:" + std::to_string(trace.id);
        d.trace = trace.id;
        d.site = logs.site;
        d.source = ExecutionSource::otel;
        d.name = "Logs";
        d.started_ms = trace.started_ms;
        trace.executions.push_back(std::move(d));
        own = std::prev(trace.executions.end());
    }
    std::move(logs.events.begin(), logs.events.end(), std::back_inserter(own->events));
}

std::size_t batch_bytes(const Batch& b) {
    std::size_t n = held_bytes(b.fields);
    for (const auto& event : b.events) n += held_bytes(event);
    return n;
}

// A proxied request with what joined it, the canonical fields and logs that waited for it too.
RequestTrace request_trace(MonitorState& s, std::shared_ptr<const proxy::RequestDetail> record, std::string kind,
                           std::vector<ExecutionDetail> executions) {
    const auto id = record->id;
    RequestTrace trace{std::move(record), std::move(kind), std::move(executions), {}, {}};
    if (auto fields = s.pending_fields.find(id); fields != s.pending_fields.end()) {
        trace.fields = std::move(fields->second);
        s.pending_fields.erase(fields);
    }
    if (auto logs = s.pending_logs.find(id); logs != s.pending_logs.end()) {
        trace.logs = std::move(logs->second);
        s.pending_logs.erase(logs);
    }
    return trace;
}

std::vector<LiveItem> take_pending_request(MonitorState& s, std::uint64_t id) {
    std::vector<LiveItem> items;
    auto it = s.pending.find(id);
    if (it == s.pending.end()) return items;
    PendingRequest entry = std::move(it->second);
    s.pending.erase(it);
    s.pending_bytes -= entry.bytes;
    if (entry.record) {
        items.emplace_back(request_trace(s, std::move(entry.record), std::move(entry.kind), std::move(entry.executions)));
    } else {
        for (auto& e : entry.executions) {
            fill_event_fingerprints(e);
            items.emplace_back(DoneExecution{std::move(e), std::nullopt});
        }
    }
    return items;
}

// Past a cap the oldest tenth of the pending requests is assembled at once (by bytes, the oldest
// down to nine tenths of it): a busy site passes the cap with every request it makes, and one
// look over the whole table per request would cost more than the request itself.
void enforce_live_caps(MonitorState& s, std::vector<LiveItem>& items) {
    if (s.pending.size() > live_cap || s.pending_bytes > live_byte_cap) {
        std::vector<std::pair<Clock::time_point, std::uint64_t>> ages;
        ages.reserve(s.pending.size());
        for (const auto& [id, entry] : s.pending) ages.emplace_back(entry.last_seen, id);
        std::sort(ages.begin(), ages.end());
        const std::size_t by_count = s.pending.size() > live_cap ? s.pending.size() - live_cap + live_cap / 10 : 0;
        std::size_t taken_count = 0;
        for (const auto& [seen, id] : ages) {
            if (taken_count >= by_count && s.pending_bytes <= live_byte_cap / 10 * 9) break;
            auto taken = take_pending_request(s, id);
            std::move(taken.begin(), taken.end(), std::back_inserter(items));
            ++taken_count;
        }
    }
    while (s.lone.size() > live_cap || s.lone_bytes > live_byte_cap) {
        auto oldest = std::min_element(s.lone.begin(), s.lone.end(), [](const auto& a, const auto& b) {
            return a.second.last_seen < b.second.last_seen;
        });
        s.lone_bytes -= oldest->second.bytes;
        s.lone.erase(oldest);
    }
}

void merge_vitals(std::optional<Vitals>& kept, const Vitals& sent) {
    if (!kept) {
        kept = sent;
        return;
    }
    auto take = [](std::optional<double>& into, const std::optional<double>& from) {
        if (from) into = from;
    };
    take(kept->ttfb_ms, sent.ttfb_ms);
    take(kept->fcp_ms, sent.fcp_ms);
    take(kept->lcp_ms, sent.lcp_ms);
    take(kept->cls, sent.cls);
    take(kept->inp_ms, sent.inp_ms);
    take(kept->load_ms, sent.load_ms);
}

std::vector<LiveItem> assemble_into_live(MonitorState& s, Batch& b, Clock::time_point now) {
    std::vector<LiveItem> items;
    const auto source = b.execution.source;
    if (!b.execution.request_id || (source != ExecutionSource::request && source != ExecutionSource::otel)) {
        auto [it, fresh] = s.lone.try_emplace(b.execution.id);
        if (fresh) it->second.detail = new_execution(b);
        auto& entry = it->second;
        const auto bytes = batch_bytes(b);
        merge_batch_into_execution(entry.detail, b);
        if (b.vitals) merge_vitals(entry.vitals, *b.vitals);
        entry.last_seen = now;
        entry.bytes += bytes;
        s.lone_bytes += bytes;
        if (b.end || source == ExecutionSource::browser) {
            // A browser execution stays for the batches that follow; any other ends here.
            const bool stays = !b.end || source == ExecutionSource::browser;
            ExecutionDetail done = stays ? entry.detail : std::move(entry.detail);
            fill_event_fingerprints(done);
            items.emplace_back(DoneExecution{std::move(done), entry.vitals});
            if (!stays) {
                s.lone_bytes -= entry.bytes;
                s.lone.erase(it);
            }
        }
    } else {
        const auto id = *b.execution.request_id;
        auto& entry = s.pending[id];
        entry.last_seen = now;
        const auto bytes = batch_bytes(b);
        entry.bytes += bytes;
        s.pending_bytes += bytes;
        auto same = std::find_if(entry.executions.begin(), entry.executions.end(),
                                 [&](const ExecutionDetail& e) { return e.id == b.execution.id; });
        if (same != entry.executions.end()) {
            merge_batch_into_execution(*same, b);
        } else {
            ExecutionDetail fresh = new_execution(b);
            merge_batch_into_execution(fresh, b);
            entry.executions.push_back(std::move(fresh));
        }
        if (b.end) {
            entry.ended = true;
            if (entry.record) {
                auto taken = take_pending_request(s, id);
                std::move(taken.begin(), taken.end(), std::back_inserter(items));
            }
        }
    }
    enforce_live_caps(s, items);
    return items;
}

std::optional<std::string_view> content_type_of(const HeaderPairs& headers) {
    for (const auto& [name, value] : headers) {
        if (name.size() == 12 && std::equal(name.begin(), name.end(), "content-type", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return value;
        }
    }
    return std::nullopt;
}

// Masked straight from the record, which stays shared with the proxy's recent requests: a body
// that masking leaves as it is stays the record's own bytes, held through the record.
KeptBody masked_body(const KnownSecrets& secrets, const std::shared_ptr<const proxy::RequestDetail>& record,
                     const proxy::CapturedBody& body, const HeaderPairs& headers, bool shared) {
    KeptBody out{nullptr, body.size, body.truncated};
    if (body.text) out.text = mask_body(secrets, content_type_of(headers), BodyText(record, &*body.text));
    // A shared trace's body is cut at the limit, back to the start of the character it falls in.
    if (shared && out.text && out.text->size() > shared_body_limit) {
        std::size_t cut = shared_body_limit;
        while (cut > 0 && (static_cast<unsigned char>((*out.text)[cut]) & 0xC0) == 0x80) --cut;
        out.text = std::make_shared<const std::string>(*out.text, 0, cut);
        out.truncated = true;
    }
    return out;
}

TraceDetail masked_trace(const KnownSecrets& secrets, RequestTrace pending) {
    const auto& record = *pending.record;
    TraceDetail trace = trace_without_http(record, pending.kind, std::move(pending.executions));
    // Canonical lines are masked as they arrive, log events likewise.
    if (pending.fields) {
        for (auto& [name, value] : *pending.fields) trace.fields[name] = std::move(value);
    }
    if (pending.logs) add_trace_events(trace, std::move(*pending.logs));
    trace.path = mask_trace_path(secrets, trace.path);
    trace.request_body =
        masked_body(secrets, pending.record, record.request_body, record.request_headers, trace.shared);
    trace.response_body =
        masked_body(secrets, pending.record, record.response_body, record.response_headers, trace.shared);
    trace.request_headers = mask_headers(secrets, record.request_headers);
    trace.response_headers = mask_headers(secrets, record.response_headers);
    for (auto& e : trace.executions) e = mask_execution(secrets, std::move(e));
    // Finalised once, after masking: the fields come from what was just masked.
    finalize_trace(trace);
    return trace;
}

} // namespace

// One lock for a group of items, and a wake only when the writer had nothing waiting: with items
// queued it has a wake pending already.
void queue_for_history(MonitorState& s, std::vector<HistoryItem> items) {
    if (!s.history || items.empty()) return;
    auto& q = *s.history_queue;
    for (auto& item : items) {
        item.bytes = sizeof(HistoryItem) + (item.trace ? held_bytes(*item.trace) : 0) +
                     (item.execution ? held_bytes(item.execution->detail) : 0) + item.groups.size() * sizeof(GroupUpdate);
    }
    bool first = false;
    {
        std::lock_guard lock(q.lock);
        first = q.items.empty();
        for (auto& item : items) {
            if (q.closed || q.items.size() >= HistoryQueue::capacity || q.bytes + item.bytes > HistoryQueue::byte_capacity) {
                ++q.dropped;
                continue;
            }
            q.bytes += item.bytes;
            q.items.push_back(std::move(item));
        }
    }
    if (first) q.ready.notify_one();
}

namespace {

// The trace with its bodies' texts back.
std::shared_ptr<const TraceDetail> awake_trace(const LiveTrace& kept) {
    if (kept.packed_request.empty() && kept.packed_response.empty()) return kept.trace;
    auto out = std::make_shared<TraceDetail>(*kept.trace);
    for (auto [packed, body] :
         {std::pair{&kept.packed_request, &out->request_body}, {&kept.packed_response, &out->response_body}}) {
        std::optional<std::string> text;
        proxy::unpack_body_text(*packed, text);
        if (text) body->text = std::make_shared<const std::string>(std::move(*text));
    }
    return out;
}

// A copy in fresh allocations, its bodies' texts deflated where that makes them smaller.
LiveTrace resting_form(const TraceDetail& trace) {
    auto copy = std::make_shared<TraceDetail>(trace);
    LiveTrace out;
    // A text that doesn't deflate is copied too: it may be a proxy record's, or a burst's page.
    for (auto [body, packed] :
         {std::pair{&copy->request_body, &out.packed_request}, {&copy->response_body, &out.packed_response}}) {
        if (!body->text) continue;
        std::optional<std::string> text(*body->text);
        proxy::pack_body_text(text, *packed);
        body->text = text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
    }
    out.trace = std::move(copy);
    out.resting = true;
    return out;
}

void forget_live_id(MonitorState& s, std::uint64_t id) {
    auto found = s.live_ids.find(id);
    if (found != s.live_ids.end() && --found->second == 0) s.live_ids.erase(found);
}

// Whether a page view's groups are still to be counted: it reports again with every change.
bool note_execution_seen(MonitorState& s, const std::string& id) {
    std::lock_guard lock(s.lock);
    if (std::find(s.seen_executions.begin(), s.seen_executions.end(), id) != s.seen_executions.end()) return false;
    if (s.seen_executions.size() >= seen_executions_cap) s.seen_executions.pop_front();
    s.seen_executions.push_back(id);
    return true;
}

// Both parts' events in the order they happened; what only one part knows (the end's members,
// fields) is kept from it.
void join_execution_parts(ExecutionDetail& kept, const ExecutionDetail& late) {
    kept.events.insert(kept.events.end(), late.events.begin(), late.events.end());
    std::ranges::stable_sort(kept.events, {}, [](const ExecutionEvent& ev) {
        return ev.offset_us.value_or(std::numeric_limits<std::int64_t>::max());
    });
    if (!kept.duration_ms && late.duration_ms) {
        kept.duration_ms = late.duration_ms;
        kept.status = late.status;
        kept.memory_kb = late.memory_kb;
        kept.stages = late.stages;
        if (!late.name.empty()) kept.name = late.name;
    }
    if (kept.name.empty()) kept.name = late.name;
    for (const auto& [name, value] : late.fields) kept.fields.try_emplace(name, value);
}

// A request's own execution, its spans or its page view, come after the trace was made: it
// joins the live trace, which is saved again with it, and its groups are counted on their own.
std::shared_ptr<const TraceDetail> join_live_trace(MonitorState& s, const DoneExecution& done) {
    const auto& e = done.detail;
    const bool browser = e.source == ExecutionSource::browser;
    if (!e.trace || (!browser && e.source != ExecutionSource::request && e.source != ExecutionSource::otel))
        return nullptr;
    std::shared_ptr<TraceDetail> joined;
    {
        std::lock_guard lock(s.lock);
        if (!s.live_ids.contains(*e.trace)) return nullptr;
        auto list = s.live.find(e.site);
        if (list == s.live.end()) return nullptr;
        auto kept = std::ranges::find_if(list->second, [&](const LiveTrace& t) { return t.trace->id == *e.trace; });
        if (kept == list->second.end()) return nullptr;
        joined = std::make_shared<TraceDetail>(*awake_trace(*kept));
        // A page view reports again with each change: its latest report takes the place of the last.
        // Any other execution came in parts the agent sent at once and the trace was made between
        // them: the part that comes late joins the one kept.
        auto same = std::ranges::find_if(joined->executions, [&](const ExecutionDetail& x) { return x.id == e.id; });
        if (same == joined->executions.end()) joined->executions.push_back(e);
        else if (browser) *same = e;
        else join_execution_parts(*same, e);
        if (browser && done.vitals) joined->vitals = done.vitals;
        finalize_trace(*joined);
        *kept = LiveTrace{joined, {}, {}, false};
        // Queued under the lock: a later join to the same trace is saved after this one.
        queue_for_history(s, {{joined, std::nullopt, false}});
    }
    std::vector<GroupUpdate> groups;
    if (!browser) {
        groups = joined_execution_groups(*joined, e);
    } else if (done.vitals && e.duration_ms && note_execution_seen(s, e.id)) {
        ExecutionDetail named = e;
        named.name = joined->route;
        groups = execution_groups(named, done.vitals);
        std::erase_if(groups, [](const GroupUpdate& u) {
            return u.kind != GroupKind::page && u.kind != GroupKind::dependency && u.kind != GroupKind::vital;
        });
    }
    if (!groups.empty()) queue_for_history(s, {{nullptr, std::nullopt, false, std::move(groups)}});
    return joined;
}

// A job the request queued shows in that request's trace while it is open; the trace isn't
// saved again for it, as the job is saved on its own.
void add_to_origin_trace(MonitorState& s, const ExecutionDetail& e) {
    if (!e.origin_request) return;
    std::shared_ptr<const TraceDetail> replaced;
    std::lock_guard lock(s.lock);
    if (!s.live_ids.contains(*e.origin_request)) return;
    auto list = s.live.find(e.site);
    if (list == s.live.end()) return;
    auto kept = std::ranges::find_if(list->second, [&](const LiveTrace& t) { return t.trace->id == *e.origin_request; });
    if (kept == list->second.end()) return;
    auto joined = std::make_shared<TraceDetail>(*awake_trace(*kept));
    joined->executions.push_back(e);
    // The snapshot it replaces is freed after the lock is let go.
    replaced = std::move(kept->trace);
    *kept = LiveTrace{std::move(joined), {}, {}, false};
}

// The live store's intake: nothing leaves here unmasked.
void assemble_execution(MonitorState& s, std::vector<LiveItem> items) {
    for (auto& item : items) {
        if (auto* trace = std::get_if<RequestTrace>(&item)) {
            std::shared_ptr<const TraceDetail> kept = std::make_shared<const TraceDetail>(masked_trace(s.secrets, std::move(*trace)));
            // The trace it pushes out is freed after the lock is let go.
            std::shared_ptr<const TraceDetail> oldest;
            {
                std::lock_guard lock(s.lock);
                // Fields and logs that came while the trace was being masked, after it left the
                // pending table, found it in neither place and waited; they were masked on arrival.
                auto fields = s.pending_fields.find(kept->id);
                auto logs = s.pending_logs.find(kept->id);
                if (fields != s.pending_fields.end() || logs != s.pending_logs.end()) {
                    auto joined = std::make_shared<TraceDetail>(*kept);
                    if (fields != s.pending_fields.end()) {
                        for (auto& [name, value] : fields->second) joined->fields[name] = std::move(value);
                        s.pending_fields.erase(fields);
                    }
                    if (logs != s.pending_logs.end()) {
                        add_trace_events(*joined, std::move(logs->second));
                        s.pending_logs.erase(logs);
                        finalize_trace(*joined);
                    }
                    kept = std::move(joined);
                }
                auto& list = s.live[kept->site];
                list.push_back(LiveTrace{kept, {}, {}, false});
                ++s.live_ids[kept->id];
                while (list.size() > live_traces_per_site) {
                    oldest = std::move(list.front().trace);
                    list.pop_front();
                    forget_live_id(s, oldest->id);
                }
                // Queued under the lock: a line or logs that join the live trace next are saved
                // after it, never overwritten by it.
                queue_for_history(s, {{kept, std::nullopt}});
            }
            if (s.on_trace) s.on_trace(*kept);
            if (s.on_canonical) s.on_canonical(kept->fields);
        } else {
            auto& done = std::get<DoneExecution>(item);
            done.detail = mask_execution(s.secrets, std::move(done.detail));
            if (auto joined = join_live_trace(s, done)) {
                if (s.on_trace) s.on_trace(*joined);
                continue;
            }
            const bool counted = done.detail.source != ExecutionSource::browser ||
                                 (done.detail.duration_ms && note_execution_seen(s, done.detail.id));
            const auto source = done.detail.source;
            if (s.on_canonical && (source == ExecutionSource::job || source == ExecutionSource::command ||
                                   source == ExecutionSource::schedule)) {
                auto fields = execution_canonical_fields(done.detail);
                mask_json_map(s.secrets, fields);
                s.on_canonical(fields);
            }
            add_to_origin_trace(s, done.detail);
            if (s.on_execution) s.on_execution(done.detail);
            queue_for_history(s, {{nullptr, std::move(done), counted}});
        }
    }
}

} // namespace

MonitorState::MonitorState(std::string token_, std::optional<store::StoreHandle> history_)
    : token(std::move(token_)), secrets(std::vector<std::string>{token}), history(std::move(history_)) {}

std::string new_monitor_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        log::error(target, "the Monitor can't take batches from apps",
                   {{"error", std::to_string(ERR_get_error())}});
        return {};
    }
    return to_hex(bytes);
}

BatchVerdict check_batch(const Batch& batch, std::string_view token) {
    if (batch.v != 2) return BatchVerdict::bad_version;
    if (token.empty() || batch.token.size() != token.size()) return BatchVerdict::bad_token;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(batch.token[i] ^ token[i]);
    if (diff != 0) return BatchVerdict::bad_token;
    if (batch.site.empty() || batch.events.size() > batch_event_limit || batch.execution.id.empty() ||
        batch.execution.id.size() > 128)
        return BatchVerdict::invalid;
    return BatchVerdict::accept;
}

void ingest_batch(MonitorState& state, Batch batch) {
    if (check_batch(batch, state.token) != BatchVerdict::accept) return;
    // What a request brings is kept only until newer requests push it out.
    AllocateFrom apart(ThreadPages::apart);
    const auto source = batch.execution.source;
    const bool late = batch.execution.request_id &&
                      (source == ExecutionSource::request || source == ExecutionSource::otel) && batch.end;
    std::vector<LiveItem> items;
    {
        std::lock_guard lock(state.lock);
        items = assemble_into_live(state, batch, Clock::now());
        if (late) {
            const auto id = *batch.execution.request_id;
            auto pending = state.pending.find(id);
            if (state.live_ids.contains(id) && pending != state.pending.end() && !pending->second.record &&
                pending->second.ended) {
                auto taken = take_pending_request(state, id);
                std::move(taken.begin(), taken.end(), std::back_inserter(items));
            }
        }
    }
    assemble_execution(state, std::move(items));
}

void note_proxied_request(MonitorState& state, std::shared_ptr<const proxy::RequestDetail> record) {
    AllocateFrom apart(ThreadPages::apart);
    std::vector<LiveItem> items;
    auto kind = proxy::request_resource_kind(*record);
    {
        std::lock_guard lock(state.lock);
        const auto id = record->id;
        // No execution comes for these, so the trace isn't held waiting for one.
        const bool asset = kind == "font" || kind == "style" || kind == "image" || kind == "media" ||
                           kind == "script" || kind == "websocket" || record->from_file;
        if (auto waiting = state.pending.find(id); waiting == state.pending.end() && asset) {
            // Nothing came for it and nothing will: it skips the table.
            items.emplace_back(request_trace(state, std::move(record), std::move(kind), {}));
        } else {
            auto& entry = waiting == state.pending.end() ? state.pending[id] : waiting->second;
            entry.record = std::move(record);
            entry.kind = std::move(kind);
            entry.last_seen = Clock::now();
            if (entry.ended || (asset && entry.executions.empty())) items = take_pending_request(state, id);
        }
        enforce_live_caps(state, items);
    }
    assemble_execution(state, std::move(items));
}

void attach_canonical_fields(MonitorState& state, std::optional<std::uint64_t> request_id, JsonMap fields) {
    AllocateFrom apart(ThreadPages::apart);
    // Live traces are kept masked, so what joins them is masked first.
    mask_json_map(state.secrets, fields);
    if (!request_id) {
        if (state.on_canonical) state.on_canonical(fields);
        return;
    }
    std::shared_ptr<const TraceDetail> replaced;
    {
        std::lock_guard lock(state.lock);
        for (auto& [site, list] : state.live) {
            if (!state.live_ids.contains(*request_id)) break;
            for (auto& kept : list) {
                if (kept.trace->id != *request_id) continue;
                auto copy = std::make_shared<TraceDetail>(*awake_trace(kept));
                for (auto& [name, value] : fields) copy->fields[name] = value;
                kept = LiveTrace{copy, {}, {}, false};
                replaced = std::move(copy);
                break;
            }
            if (replaced) break;
        }
        if (!replaced) {
            if (state.pending_fields.size() >= pending_fields_cap && !state.pending_fields.contains(*request_id))
                state.pending_fields.clear();
            auto& waiting = state.pending_fields[*request_id];
            for (auto& [name, value] : fields) waiting[name] = std::move(value);
            return;
        }
        queue_for_history(state, {{replaced, std::nullopt, false}});
    }
    if (state.on_canonical) state.on_canonical(replaced->fields);
}

void ingest_otlp_spans(MonitorState& state, std::vector<OtlpSpan> spans) {
    AllocateFrom apart(ThreadPages::apart);
    std::vector<Batch> due;
    {
        std::lock_guard lock(state.lock);
        due = buffer_otlp_spans(state.otel_traces, std::move(spans), Clock::now(), state.token);
    }
    for (auto& batch : due) ingest_batch(state, std::move(batch));
}

void attach_request_logs(MonitorState& state, std::map<std::uint64_t, RequestLogEntry> logs) {
    AllocateFrom apart(ThreadPages::apart);
    for (auto& [id, entry] : logs) {
        // Live traces are kept masked, so what joins them is masked first.
        for (auto& event : entry.events) event = mask_event(state.secrets, std::move(event));
        std::shared_ptr<const TraceDetail> replaced;
        {
            std::lock_guard lock(state.lock);
            if (state.live_ids.contains(id)) {
                if (auto list = state.live.find(entry.site); list != state.live.end()) {
                    for (auto& kept : list->second) {
                        if (kept.trace->id != id) continue;
                        auto copy = std::make_shared<TraceDetail>(*awake_trace(kept));
                        add_trace_events(*copy, std::move(entry));
                        // Its log errors count in its fields as in its counters.
                        finalize_trace(*copy);
                        kept = LiveTrace{copy, {}, {}, false};
                        replaced = std::move(copy);
                        break;
                    }
                }
            }
            if (!replaced) {
                if (state.pending_logs.size() >= pending_fields_cap && !state.pending_logs.contains(id))
                    state.pending_logs.clear();
                auto [waiting, added] = state.pending_logs.try_emplace(id);
                if (added) waiting->second.site = std::move(entry.site);
                std::move(entry.events.begin(), entry.events.end(), std::back_inserter(waiting->second.events));
                continue;
            }
            queue_for_history(state, {{replaced, std::nullopt, false}});
        }
        if (state.on_trace) state.on_trace(*replaced);
    }
}

void collector_tick(MonitorState& state) {
    AllocateFrom apart(ThreadPages::apart);
    const auto now = Clock::now();
    std::vector<LiveItem> items;
    std::vector<Batch> stale;
    {
        std::lock_guard lock(state.lock);
        stale = take_stale_traces(state.otel_traces, now, state.token);
        std::vector<std::uint64_t> due;
        for (const auto& [id, entry] : state.pending) {
            const auto idle = now - entry.last_seen;
            if (idle >= (entry.record ? state.times.request_idle : state.times.orphan_idle)) due.push_back(id);
        }
        // Ids rise with arrival; the table's own order would hand a burst to the live list and the
        // event stream newest first.
        std::ranges::sort(due);
        for (auto id : due) {
            auto taken = take_pending_request(state, id);
            std::move(taken.begin(), taken.end(), std::back_inserter(items));
        }
        for (auto it = state.lone.begin(); it != state.lone.end();) {
            if (now - it->second.last_seen < state.times.lone_idle) {
                ++it;
                continue;
            }
            if (it->second.detail.source != ExecutionSource::browser) {
                fill_event_fingerprints(it->second.detail);
                items.emplace_back(DoneExecution{std::move(it->second.detail), it->second.vitals});
            }
            state.lone_bytes -= it->second.bytes;
            it = state.lone.erase(it);
        }
    }
    assemble_execution(state, std::move(items));
    for (auto& batch : stale) ingest_batch(state, std::move(batch));
}

void clear_live_state(MonitorState& state, const std::optional<std::string>& site) {
    std::lock_guard lock(state.lock);
    if (!site) {
        state.pending.clear();
        state.lone.clear();
        state.pending_bytes = 0;
        state.lone_bytes = 0;
        state.live.clear();
        state.live_ids.clear();
        state.pending_fields.clear();
        state.pending_logs.clear();
        state.seen_executions.clear();
        state.otel_traces.traces.clear();
        state.otel_traces.bytes = 0;
        return;
    }
    std::erase_if(state.pending, [&](const auto& entry) {
        const bool ours = (entry.second.record && entry.second.record->site == *site) ||
                          std::any_of(entry.second.executions.begin(), entry.second.executions.end(),
                                      [&](const ExecutionDetail& e) { return e.site == *site; });
        if (ours) state.pending_bytes -= entry.second.bytes;
        return ours;
    });
    std::erase_if(state.lone, [&](const auto& entry) {
        const bool ours = entry.second.detail.site == *site;
        if (ours) state.lone_bytes -= entry.second.bytes;
        return ours;
    });
    if (auto found = state.live.find(*site); found != state.live.end()) {
        for (const auto& kept : found->second) forget_live_id(state, kept.trace->id);
        state.live.erase(found);
    }
}

std::vector<api::TraceSummary> live_trace_summaries(const MonitorState& state, const std::optional<std::string>& site,
                                                    std::size_t limit) {
    std::vector<std::shared_ptr<const TraceDetail>> traces;
    {
        std::lock_guard lock(state.lock);
        for (const auto& [name, list] : state.live) {
            if (site && name != *site) continue;
            for (const auto& kept : list) traces.push_back(kept.trace);
        }
    }
    std::sort(traces.begin(), traces.end(), [](const auto& a, const auto& b) { return a->id > b->id; });
    if (traces.size() > limit) traces.resize(limit);
    std::vector<api::TraceSummary> out;
    out.reserve(traces.size());
    for (const auto& t : traces) out.push_back(trace_summary(*t));
    return out;
}

std::shared_ptr<const TraceDetail> find_live_trace(const MonitorState& state, std::uint64_t id) {
    std::optional<LiveTrace> found;
    {
        std::lock_guard lock(state.lock);
        for (const auto& [name, list] : state.live) {
            auto at = std::ranges::find_if(list, [&](const LiveTrace& kept) { return kept.trace->id == id; });
            if (at == list.end()) continue;
            found = *at;
            break;
        }
    }
    return found ? awake_trace(*found) : nullptr;
}

void rest_live_traces(MonitorState& state) {
    std::vector<std::shared_ptr<const TraceDetail>> awake;
    {
        std::lock_guard lock(state.lock);
        for (const auto& [name, list] : state.live) {
            for (const auto& kept : list) {
                if (!kept.resting) awake.push_back(kept.trace);
            }
        }
    }
    if (awake.empty()) return;
    // Made outside the lock: every trace kept takes it.
    std::unordered_map<const TraceDetail*, LiveTrace> rested;
    rested.reserve(awake.size());
    for (const auto& trace : awake) rested.emplace(trace.get(), resting_form(*trace));
    // The lists and tables are made again too, with buckets for what they hold now: a burst grew
    // them on every thread it ran on.
    // What they held is freed after the lock is let go.
    std::vector<std::deque<LiveTrace>> replaced;
    replaced.reserve(state.live.size());
    decltype(state.live_ids) ids;
    decltype(state.pending) pending;
    decltype(state.lone) lone;
    decltype(state.pending_fields) fields;
    decltype(state.pending_logs) logs;
    auto remake = [](auto& table, auto& old) {
        using Table = std::remove_reference_t<decltype(table)>;
        old = std::exchange(table, Table(std::make_move_iterator(table.begin()), std::make_move_iterator(table.end())));
    };
    std::lock_guard lock(state.lock);
    for (auto& [name, list] : state.live) {
        std::deque<LiveTrace> fresh;
        for (auto& kept : list) {
            auto found = rested.find(kept.trace.get());
            fresh.push_back(kept.resting || found == rested.end() ? kept : std::move(found->second));
        }
        replaced.push_back(std::exchange(list, std::move(fresh)));
    }
    remake(state.live_ids, ids);
    remake(state.pending, pending);
    remake(state.lone, lone);
    remake(state.pending_fields, fields);
    remake(state.pending_logs, logs);
}

std::vector<HistoryItem> take_history_items(HistoryQueue& queue, std::size_t max, std::size_t max_bytes) {
    std::lock_guard lock(queue.lock);
    std::vector<HistoryItem> out;
    std::size_t taken = 0;
    while (!queue.items.empty() && out.size() < max) {
        // What the writer holds while it saves counts as much as what waits.
        if (!out.empty() && taken + queue.items.front().bytes > max_bytes) break;
        taken += queue.items.front().bytes;
        queue.bytes -= queue.items.front().bytes;
        out.push_back(std::move(queue.items.front()));
        queue.items.pop_front();
    }
    return out;
}

} // namespace wyvel::monitor
