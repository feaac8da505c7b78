#include "core/monitor/analysis.hpp"

#include "core/base/hash.hpp"
#include "core/codec/json_codec.hpp"
#include "core/monitor/text/sql_fingerprint.hpp"
#include "core/monitor/text/stack_frames.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

namespace wyvel::monitor {
namespace {

std::optional<std::string> string_attr(const ExecutionEvent& event, const char* name) {
    auto it = event.attrs.find(name);
    if (it == event.attrs.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<std::string> statement_of(const ExecutionEvent& event) {
    if (auto sql = string_attr(event, "sql")) return sql;
    return event.name;
}

// "host:port" of an absolute URL after the method; empty for a bare path.
std::string url_host_part(std::string_view name) {
    if (auto space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
    const auto scheme = name.find("://");
    if (scheme == std::string_view::npos) return {};
    name.remove_prefix(scheme + 3);
    const auto end = name.find_first_of("/?#");
    name = name.substr(0, end);
    if (auto at = name.rfind('@'); at != std::string_view::npos) name.remove_prefix(at + 1);
    return std::string(name);
}

std::string relative_source_path(std::string path, std::string root) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::replace(root.begin(), root.end(), '\\', '/');
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty() || path.starts_with(root)) {
        std::string rest = path.substr(root.size());
        const auto first = rest.find_first_not_of('/');
        return first == std::string::npos ? std::string() : rest.substr(first);
    }
    return path;
}

std::string exception_fingerprint(const ExecutionEvent& event) {
    const std::string cls = event.name.value_or("Exception");
    const std::string root = string_attr(event, "root").value_or("");
    std::vector<Frame> frames;
    if (auto trace = event.attrs.find("trace"); trace != event.attrs.end() && trace->second.is_array()) {
        auto read = codec::decode_json_value<std::vector<Frame>>(trace->second);
        if (read) frames = std::move(*read);
    } else if (auto text = string_attr(event, "exception.stacktrace")) {
        frames = parse_stack_trace(*text);
    }
    std::string key = cls;
    std::size_t kept = 0;
    for (const auto& frame : frames) {
        if (kept == 10) break;
        if (!frame.in_app || is_library_path(frame.file)) continue;
        key += "|" + relative_source_path(frame.file, root) + ":" + frame.function;
        ++kept;
    }
    if (kept == 0)
        key += "|" + relative_source_path(event.file.value_or(""), root) + ":" + std::to_string(event.line.value_or(0));
    const auto digest = sha256(key);
    return to_hex(std::span(digest).first(8));
}

bool has_placeholder(std::string_view sql) {
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '?') return true;
        if (c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) return true;
        if (c == '%' && i + 1 < sql.size() && sql[i + 1] == 's') return true;
        if (c == ':' && i > 0 && sql[i - 1] == ' ' && i + 1 < sql.size() &&
            std::isalpha(static_cast<unsigned char>(sql[i + 1])))
            return true;
    }
    return false;
}

bool is_id_segment(std::string_view s) {
    if (s.empty()) return false;
    const bool digits = std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (digits) return true;
    const bool has_digit = std::any_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (s.size() > 15 && has_digit &&
        std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; }))
        return true;
    const bool has_letter = std::any_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    return s.size() > 19 && s.find_first_of("-._") == std::string_view::npos && has_digit && has_letter;
}

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "3.2 ms" below a second, "1.25 s" from it on; empty for what isn't a number.
std::string duration_text(const nlohmann::json& finding, std::string_view member) {
    auto found = finding.find(member);
    if (found == finding.end() || !found->is_number()) return {};
    const double ms = found->get<double>();
    return ms >= 1000 ? fmt::format("{:.2f} s", ms / 1000) : fmt::format("{:.1f} ms", ms);
}

} // namespace

void fill_event_fingerprints(ExecutionDetail& execution) {
    for (auto& event : execution.events) {
        if (event.fingerprint) continue;
        if (event.kind == "http") {
            if (event.name) {
                auto host = url_host_part(*event.name);
                if (!host.empty()) event.fingerprint = std::move(host);
            }
        } else if (event.kind == "exception") {
            event.fingerprint = exception_fingerprint(event);
        } else if (event.kind == "query") {
            if (auto sql = statement_of(event)) event.fingerprint = query_fingerprint(*sql);
        }
    }
}

std::vector<QuerySample> query_samples(const ExecutionDetail& execution) {
    std::vector<QuerySample> samples;
    std::size_t n = 0;
    for (const auto& event : execution.events) {
        if (event.kind != "query") continue;
        QuerySample sample;
        sample.fingerprint = event.fingerprint.value_or("");
        auto bindings = event.attrs.find("bindings");
        if (bindings != event.attrs.end() && bindings->second.is_array() && !bindings->second.empty()) {
            sample.binding_key = bindings->second.dump();
        } else if (!event.name || has_placeholder(*event.name)) {
            sample.binding_key = "#" + std::to_string(n);
        } else {
            sample.binding_key = *event.name;
        }
        sample.ms = event.duration_us ? static_cast<double>(*event.duration_us) / 1000.0 : 0.0;
        samples.push_back(std::move(sample));
        ++n;
    }
    return samples;
}

std::vector<Finding> find_query_findings(const std::vector<QuerySample>& samples) {
    struct Shape {
        std::size_t first = 0;
        std::uint64_t runs = 0;
        double total = 0;
        std::set<std::string_view> keys;
    };
    struct Pair {
        std::uint64_t runs = 0;
        double total = 0;
        double first = 0;
    };
    std::map<std::string_view, Shape> shapes;
    std::map<std::pair<std::string_view, std::string_view>, Pair> pairs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        auto [shape, fresh] = shapes.try_emplace(s.fingerprint);
        if (fresh) shape->second.first = i;
        ++shape->second.runs;
        shape->second.total += s.ms;
        shape->second.keys.insert(s.binding_key);
        auto [pair, new_pair] = pairs.try_emplace({s.fingerprint, s.binding_key});
        if (new_pair) pair->second.first = s.ms;
        ++pair->second.runs;
        pair->second.total += s.ms;
    }
    std::vector<std::pair<std::size_t, NPlusOne>> loops;
    std::set<std::string_view> looped;
    for (const auto& [fingerprint, shape] : shapes) {
        if (shape.runs < 5 || shape.keys.size() < 2) continue;
        NPlusOne found{std::string(fingerprint), shape.runs, shape.total, std::nullopt};
        if (shape.first > 0) found.source = samples[shape.first - 1].fingerprint;
        loops.emplace_back(shape.first, std::move(found));
        looped.insert(fingerprint);
    }
    std::map<std::string_view, Duplicate> tallies;
    for (const auto& [key, pair] : pairs) {
        if (pair.runs < 2 || looped.contains(key.first)) continue;
        auto& tally = tallies[key.first];
        tally.fingerprint = std::string(key.first);
        tally.count += pair.runs - 1;
        tally.wasted_ms += pair.total - pair.first;
    }
    std::vector<std::pair<std::size_t, Duplicate>> repeats;
    for (auto& [fingerprint, tally] : tallies) repeats.emplace_back(shapes[fingerprint].first, std::move(tally));
    auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(loops.begin(), loops.end(), by_position);
    std::stable_sort(repeats.begin(), repeats.end(), by_position);
    std::vector<Finding> out;
    for (auto& [at, f] : loops) out.emplace_back(std::move(f));
    for (auto& [at, f] : repeats) out.emplace_back(std::move(f));
    return out;
}

std::string page_path_shape(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    std::string out;
    while (true) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        out += is_id_segment(piece) ? std::string("{id}") : std::string(piece);
        if (slash == std::string_view::npos) break;
        out += '/';
        path.remove_prefix(slash + 1);
    }
    return out.empty() ? "/" : out;
}

const ExecutionDetail* main_execution(const TraceDetail& trace) {
    for (const auto& e : trace.executions) {
        if (e.source == ExecutionSource::request) return &e;
    }
    for (const auto& e : trace.executions) {
        if (e.source == ExecutionSource::otel) return &e;
    }
    return nullptr;
}

TraceCounters trace_counters(const TraceDetail& trace) {
    TraceCounters c;
    for (const auto& f : trace.findings) {
        if (std::holds_alternative<NPlusOne>(f)) ++c.n_plus_one;
        else ++c.duplicates;
    }
    for (const auto& execution : trace.executions) {
        const bool browser = execution.source == ExecutionSource::browser;
        for (const auto& e : execution.events) {
            const double ms = e.duration_us ? static_cast<double>(*e.duration_us) / 1000.0 : 0.0;
            if (browser) {
                if (e.kind == "exception") ++c.js_errors;
                continue;
            }
            if (e.kind == "query") {
                ++c.queries;
                c.query_ms += ms;
            } else if (e.kind == "exception") {
                ++c.exceptions;
            } else if (e.kind == "log") {
                const std::string level = lower_ascii(e.status.value_or(""));
                if (level == "error" || level == "alert" || level == "fatal" || level == "critical" ||
                    level == "emergency")
                    ++c.log_errors;
            } else if (e.kind == "http") {
                ++c.outgoing;
                c.outgoing_ms += ms;
            } else if (e.kind == "job.queued") {
                ++c.jobs_queued;
            } else if (e.kind == "cache") {
                if (e.status == "hit") ++c.cache_hits;
                else if (e.status == "miss") ++c.cache_misses;
            } else if (e.kind == "mail") {
                ++c.mail;
            }
        }
    }
    return c;
}

// The first exception the app itself raised, in whichever of its executions: a page's own
// errors are its JavaScript errors.
std::optional<std::string> exception_group_of(const TraceDetail& trace) {
    for (const auto& execution : trace.executions) {
        if (execution.source == ExecutionSource::browser) continue;
        for (const auto& e : execution.events) {
            if (e.kind == "exception") return e.fingerprint;
        }
    }
    return std::nullopt;
}

api::TraceSummary trace_summary(const TraceDetail& trace) {
    const auto c = trace_counters(trace);
    api::TraceSummary s;
    s.id = trace.id;
    s.site = trace.site;
    s.started_ms = trace.started_ms;
    s.duration_ms = trace.duration_ms;
    s.method = trace.method;
    s.path = trace.path;
    s.route = trace.route;
    s.status = trace.status;
    s.kind = trace.kind;
    s.shared = trace.shared;
    s.queries = c.queries;
    s.query_ms = c.query_ms;
    s.n_plus_one = c.n_plus_one;
    s.exceptions = c.exceptions;
    s.exception_group = exception_group_of(trace);
    s.page_id = trace.page_id;
    return s;
}

TraceDetail page_kind_of_request(const proxy::RequestDetail& record, std::vector<ExecutionDetail> executions) {
    auto t = trace_of_request(record, proxy::request_resource_kind(record), std::move(executions));
    finalize_trace(t);
    return t;
}

TraceDetail trace_of_request(const proxy::RequestDetail& record, std::string_view kind,
                             std::vector<ExecutionDetail> executions) {
    auto t = trace_without_http(record, kind, std::move(executions));
    t.request_headers = record.request_headers;
    t.response_headers = record.response_headers;
    auto kept = [](const proxy::CapturedBody& body) {
        return KeptBody{body.text ? std::make_shared<const std::string>(*body.text) : nullptr, body.size, body.truncated};
    };
    t.request_body = kept(record.request_body);
    t.response_body = kept(record.response_body);
    return t;
}

TraceDetail trace_without_http(const proxy::RequestDetail& record, std::string_view kind,
                               std::vector<ExecutionDetail> executions) {
    TraceDetail t;
    t.id = record.id;
    t.site = record.site;
    t.started_ms = record.started_at_ms > static_cast<std::uint64_t>(INT64_MAX) ? 0
                                                                                : static_cast<std::int64_t>(record.started_at_ms);
    t.duration_ms = record.duration_ms;
    t.upstream_offset_ms = record.upstream_offset_ms;
    t.upstream_ms = record.upstream_ms;
    t.method = record.method;
    t.path = record.uri;
    t.route = page_path_shape(record.uri);
    t.status = record.status;
    t.kind = kind == "document" ? "page" : (kind == "fetch" || kind == "other") ? "api" : "asset";
    t.shared = record.via == api::Via::tunnel;
    t.client_ip = record.client_ip;
    t.page_id = record.page_id;
    for (auto& e : executions) fill_event_fingerprints(e);
    t.executions = std::move(executions);
    return t;
}

void finalize_trace(TraceDetail& trace) {
    if (const auto* main = main_execution(trace)) {
        const auto space = main->name.rfind(' ');
        const std::string tail = space == std::string::npos ? main->name : main->name.substr(space + 1);
        if (!tail.empty() && tail.front() == '/') {
            trace.route = tail.find_first_of("?#") != std::string::npos ? page_path_shape(tail) : tail;
        }
    }
    trace.framework.reset();
    for (const auto& e : trace.executions) {
        if (e.source != ExecutionSource::browser && e.framework) {
            trace.framework = e.framework;
            break;
        }
    }
    const auto* main = main_execution(trace);
    trace.findings = find_query_findings(main ? query_samples(*main) : std::vector<QuerySample>{});
    JsonMap kept;
    for (const auto& [name, value] : trace.fields) {
        if (name.starts_with("app.")) kept.emplace(name, value);
    }
    trace.fields = canonical_fields(trace);
    for (auto& [name, value] : kept) trace.fields.try_emplace(name, std::move(value));
}

JsonMap canonical_fields(const TraceDetail& trace) {
    JsonMap f;
    const auto c = trace_counters(trace);
    f["id"] = trace.id;
    f["at"] = trace.started_ms;
    f["site"] = trace.site;
    f["kind"] = trace.kind;
    f["http.method"] = trace.method;
    f["http.route"] = trace.route;
    f["http.path"] = trace.path.substr(0, trace.path.find('?'));
    f["http.status"] = trace.status;
    if (std::isfinite(trace.duration_ms)) f["duration_ms"] = round_to(trace.duration_ms, 10);
    if (trace.upstream_ms && std::isfinite(*trace.upstream_ms)) f["upstream_ms"] = round_to(*trace.upstream_ms, 10);
    if (c.queries > 0) {
        f["db.queries"] = c.queries;
        if (c.query_ms > 0) f["db.time_ms"] = round_to(c.query_ms, 10);
    }
    if (c.n_plus_one > 0) f["db.n_plus_one"] = c.n_plus_one;
    if (c.duplicates > 0) f["db.duplicates"] = c.duplicates;
    if (c.cache_hits + c.cache_misses > 0) {
        f["cache.hits"] = c.cache_hits;
        f["cache.misses"] = c.cache_misses;
    }
    if (c.outgoing > 0) {
        f["http_out.count"] = c.outgoing;
        f["http_out.time_ms"] = round_to(c.outgoing_ms, 10);
    }
    if (c.jobs_queued > 0) f["jobs.queued"] = c.jobs_queued;
    if (c.mail > 0) f["mail.sent"] = c.mail;
    const auto* main = main_execution(trace);
    if (main) {
        for (const auto& e : main->events) {
            if (e.kind != "exception") continue;
            if (e.name) f["exception.class"] = *e.name;
            if (e.fingerprint) f["exception.group"] = *e.fingerprint;
            break;
        }
    }
    if (c.log_errors > 0) f["log.errors"] = c.log_errors;
    if (main && main->memory_kb) f["memory_kb"] = *main->memory_kb;
    if (trace.vitals) {
        if (trace.vitals->lcp_ms && std::isfinite(*trace.vitals->lcp_ms)) f["web.lcp_ms"] = round_to(*trace.vitals->lcp_ms, 10);
        if (trace.vitals->cls && std::isfinite(*trace.vitals->cls)) f["web.cls"] = round_to(*trace.vitals->cls, 1000);
        if (trace.vitals->inp_ms && std::isfinite(*trace.vitals->inp_ms)) f["web.inp_ms"] = round_to(*trace.vitals->inp_ms, 10);
    }
    if (c.js_errors > 0) f["js.errors"] = c.js_errors;
    if (trace.framework) f["framework"] = *trace.framework;
    if (trace.shared) f["shared"] = true;
    for (const auto& e : trace.executions) {
        for (const auto& [name, value] : e.fields) f[name] = value;
    }
    return f;
}

JsonMap execution_canonical_fields(const ExecutionDetail& execution) {
    JsonMap f;
    f["id"] = execution.id;
    f["at"] = execution.started_ms;
    f["site"] = execution.site;
    switch (execution.source) {
    case ExecutionSource::command: f["kind"] = "command"; break;
    case ExecutionSource::schedule: f["kind"] = "schedule"; break;
    default: f["kind"] = "job"; break;
    }
    f["name"] = execution.name;
    if (execution.status) f["status"] = *execution.status;
    if (execution.duration_ms && std::isfinite(*execution.duration_ms))
        f["duration_ms"] = round_to(*execution.duration_ms, 10);
    const auto queries = std::count_if(execution.events.begin(), execution.events.end(),
                                       [](const ExecutionEvent& e) { return e.kind == "query"; });
    if (queries > 0) f["db.queries"] = queries;
    if (execution.origin_request) f["origin_request"] = *execution.origin_request;
    for (const auto& [name, value] : execution.fields) f[name] = value;
    return f;
}


std::string sql_for_fingerprint(const nlohmann::json& trace, std::string_view fingerprint) {
    auto executions = trace.find("executions");
    if (trace.is_object() && executions != trace.end() && executions->is_array()) {
        for (const auto& execution : *executions) {
            auto events = execution.is_object() ? execution.find("events") : execution.end();
            if (events == execution.end() || !events->is_array()) continue;
            for (const auto& event : *events) {
                if (!event.is_object()) continue;
                auto print = event.find("fingerprint");
                if (print == event.end() || !print->is_string() || print->get_ref<const std::string&>() != fingerprint)
                    continue;
                auto name = event.find("name");
                if (name != event.end() && name->is_string()) return name->get<std::string>();
                return std::string(fingerprint);
            }
        }
    }
    return std::string(fingerprint);
}

void write_findings_text(std::string& out, const nlohmann::json& trace) {
    if (!trace.is_object()) return;
    auto findings = trace.find("findings");
    if (findings == trace.end() || !findings->is_array()) return;
    for (const auto& finding : *findings) {
        if (!finding.is_object()) continue;
        auto text_of = [&](const char* member) -> std::optional<std::string> {
            auto found = finding.find(member);
            if (found == finding.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        const auto kind = text_of("kind");
        if (kind != "duplicate" && kind != "nPlusOne") continue;
        const auto statement = sql_for_fingerprint(trace, text_of("fingerprint").value_or(""));
        auto count = finding.find("count");
        if (kind == "duplicate") {
            std::string times = "again";
            if (count != finding.end() && count->is_number_integer() && (count->is_number_unsigned() || *count >= 0)) {
                times = *count == 1 ? "once" : fmt::format("{} times", count->dump());
            }
            fmt::format_to(std::back_inserter(out), "- Duplicate: ran again {} with values it already had, {} wasted\n  `{}`\n",
                           times, duration_text(finding, "wastedMs"), statement);
        } else {
            const auto source = text_of("source");
            const auto after = source ? fmt::format(", after `{}`", sql_for_fingerprint(trace, *source)) : std::string();
            fmt::format_to(std::back_inserter(out), "- N+1: ran {} times, {} together{}\n  `{}`\n",
                           count == finding.end() ? std::string("null") : count->dump(), duration_text(finding, "totalMs"),
                           after, statement);
        }
    }
}

} // namespace wyvel::monitor
