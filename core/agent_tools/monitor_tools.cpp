// The Monitor's tools: grouped history as tables, jobs, browser errors, N+1s, canonical lines and
// one request's trace as a short report.
#include "core/agent_tools/families.hpp"
#include "core/agent_tools/trace_report.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace wyvel::agent_tools {
namespace {

constexpr std::array<std::string_view, 9> monitor_names = {"get_jobs",        "get_trace",        "get_outgoing",
                                                           "get_n_plus_one",  "get_slow_routes",  "get_page_errors",
                                                           "get_query_groups", "search_canonical", "get_exception_groups"};

std::uint64_t clamped(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t top) {
    std::uint64_t value = given.value_or(fallback);
    return std::clamp<std::uint64_t>(value, 1, top);
}

std::uint64_t limit_arg_2(const json& args, std::uint64_t fallback) { return clamped(whole_number(arg(args, "limit")), fallback, 500); }

} // namespace

std::string duration_text(double ms) {
    if (ms < 1000) return fmt::format("{:.1f} ms", ms);
    return fmt::format("{:.2f} s", ms / 1000);
}

namespace {

std::string duration_of(const json& value, double divisor = 1) {
    return value.is_number() ? duration_text(value.get<double>() / divisor) : std::string();
}

std::string render_group_table(std::string_view title, const json& groups) {
    if (!groups.is_array() || groups.empty())
        return fmt::format("# {}\n\nNothing in the saved history for that time.\n", title);
    std::string out = fmt::format("# {}\n\n| | Site | Count | Avg | P95 | Max | Failed | Example |\n|---|---|---|---|---|---|---|---|\n", title);
    for (const auto& group : groups) {
        std::string label = text_of(group, "label");
        std::string escaped;
        for (char c : label) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
        json sample = member_or_null(group, "sample");
        out += fmt::format("| `{}` | {} | {} | {} | {} | {} | {} | {} |\n", escaped, text_of(group, "site"),
                           member_or_null(group, "count").dump(), duration_of(member_or_null(group, "avgMs")),
                           duration_of(member_or_null(group, "p95Ms")), duration_of(member_or_null(group, "maxMs")),
                           member_or_null(group, "failed").dump(),
                           sample.is_string() ? "request " + sample.get<std::string>() : std::string());
    }
    return out;
}

std::string statement_of(const json& trace, const std::string& fingerprint) {
    json executions = member_or_null(trace, "executions");
    if (executions.is_array()) {
        for (const auto& execution : executions) {
            json events = member_or_null(execution, "events");
            if (!events.is_array()) continue;
            for (const auto& event : events)
                if (text_of(event, "fingerprint") == fingerprint && member_or_null(event, "fingerprint").is_string())
                    return text_of(event, "name");
        }
    }
    return fingerprint;
}

void write_findings_text(std::string& out, const json& trace) {
    json findings = member_or_null(trace, "findings");
    if (!findings.is_array()) return;
    for (const auto& finding : findings) {
        std::string kind = text_of(finding, "kind");
        std::string statement = statement_of(trace, text_of(finding, "fingerprint"));
        if (kind == "nPlusOne") {
            std::string after;
            if (member_or_null(finding, "source").is_string())
                after = fmt::format(", after `{}`", statement_of(trace, text_of(finding, "source")));
            out += fmt::format("- N+1: ran {} times, {} together{}\n  `{}`\n", member_or_null(finding, "count").dump(),
                               duration_of(member_or_null(finding, "totalMs")), after, statement);
        } else if (kind == "duplicate") {
            auto count = whole_number(member_or_null(finding, "count"));
            std::string times = !count ? "again" : *count == 1 ? "once" : fmt::format("{} times", *count);
            out += fmt::format("- Duplicate: ran again {} with values it already had, {} wasted\n  `{}`\n", times,
                               duration_of(member_or_null(finding, "wastedMs")), statement);
        }
    }
}

int stage_rank(std::string_view name) {
    static constexpr std::array<std::string_view, 6> ranks = {"boot", "middleware", "action", "render", "response", "terminating"};
    auto it = std::ranges::find(ranks, name);
    return it == ranks.end() ? 6 : static_cast<int>(it - ranks.begin());
}

double numeric_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

} // namespace

std::string render_monitor_tool_answer(const json& trace) {
    std::string out = fmt::format("# {} {} \xe2\x86\x92 {} in {}\n", text_of(trace, "method"), text_of(trace, "path"),
                                  member_or_null(trace, "status").dump(), duration_of(member_or_null(trace, "durationMs")));
    std::string framework = member_or_null(trace, "framework").is_string() ? ", " + text_of(trace, "framework") : "";
    out += fmt::format("\nSite {}, route {}, {}{}{}.\n", text_of(trace, "site"), text_of(trace, "route"), text_of(trace, "kind"),
                       framework, is_true(member_or_null(trace, "shared")) ? ", through a share" : "");
    json vitals = member_or_null(trace, "vitals");
    if (vitals.is_object()) {
        std::vector<std::string> items;
        static constexpr std::array<std::pair<const char*, const char*>, 3> vitals_labels = {
            {{"ttfbMs", "TTFB"}, {"lcpMs", "LCP"}, {"inpMs", "INP"}}};
        for (auto [key, label] : vitals_labels) {
            json value = member_or_null(vitals, key);
            if (value.is_null()) continue;
            items.push_back(std::string(label) + " " + duration_of(value));
        }
        if (member_or_null(vitals, "cls").is_number()) items.push_back(fmt::format("CLS {:.3f}", vitals["cls"].get<double>()));
        if (!items.empty()) {
            std::string joined;
            for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
            out += "\nBrowser: " + joined + ".\n";
        }
    }
    json findings = member_or_null(trace, "findings");
    if (findings.is_array() && !findings.empty()) {
        out += "\n## Found\n";
        write_findings_text(out, trace);
    }
    json executions = member_or_null(trace, "executions");
    if (!executions.is_array()) return out;
    for (const auto& execution : executions) {
        json duration = member_or_null(execution, "durationMs");
        out += fmt::format("\n## {} {} ({}{})\n", text_of(execution, "source"), text_of(execution, "name"),
                           text_of(execution, "status"), duration.is_number() ? ", " + duration_of(duration) : "");
        json stages = member_or_null(execution, "stages");
        if (stages.is_object() && !stages.empty()) {
            std::vector<std::pair<int, std::string>> ranked;
            for (const auto& [name, ms] : stages.items()) ranked.emplace_back(stage_rank(name), name + " " + duration_of(ms));
            std::ranges::sort(ranked);
            std::string joined;
            for (const auto& [rank, text] : ranked) joined += (joined.empty() ? "" : ", ") + text;
            out += "\nStages: " + joined + ".\n";
        }
        json events = member_or_null(execution, "events");
        if (!events.is_array()) events = json::array();
        std::vector<json> queries;
        double total_us = 0;
        for (const auto& event : events) {
            if (text_of(event, "kind") != "query") continue;
            queries.push_back(event);
            total_us += numeric_or_zero(member_or_null(event, "durationUs"));
        }
        if (!queries.empty()) {
            out += fmt::format("\n{} queries, {} together. Slowest:\n", queries.size(), duration_text(total_us / 1000));
            std::ranges::stable_sort(queries, [](const json& a, const json& b) {
                return numeric_or_zero(member_or_null(a, "durationUs")) > numeric_or_zero(member_or_null(b, "durationUs"));
            });
            for (std::size_t i = 0; i < queries.size() && i < 5; ++i) {
                const json& q = queries[i];
                auto line = whole_number(member_or_null(q, "line"));
                std::string where = member_or_null(q, "file").is_string() && line ? fmt::format(" ({}:{})", text_of(q, "file"), *line) : "";
                out += fmt::format("- {} `{}`{}\n", duration_text(numeric_or_zero(member_or_null(q, "durationUs")) / 1000),
                                   text_of(q, "name"), where);
            }
        }
        for (const auto& event : events) {
            std::string kind = text_of(event, "kind");
            if (kind == "query") continue;
            if (kind == "exception") {
                json attrs = member_or_null(event, "attrs");
                json frames = member_or_null(attrs, "trace");
                std::string lines;
                int shown = 0;
                if (frames.is_array()) {
                    for (const auto& frame : frames) {
                        if (shown == 5) break;
                        if (member_or_null(frame, "inApp") == false) continue;
                        lines += (shown ? "\n" : "") + fmt::format("    at {}:{}", text_of(frame, "file"), member_or_null(frame, "line").dump());
                        ++shown;
                    }
                }
                std::string name = member_or_null(event, "name").is_string() ? text_of(event, "name") : "Exception";
                out += fmt::format("- exception {}: {}\n{}\n", name, text_of(attrs, "message"), lines);
            } else {
                json us = member_or_null(event, "durationUs");
                std::string status = member_or_null(event, "status").is_string() ? " (" + text_of(event, "status") + ")" : "";
                out += fmt::format("- {}{} {}{}\n", kind, status, text_of(event, "name"), us.is_number() ? ", " + duration_of(us, 1000) : "");
            }
        }
    }
    return out;
}

bool is_monitor_tool(std::string_view name) { return std::ranges::find(monitor_names, name) != monitor_names.end(); }

asio::awaitable<ToolResult> call_monitor_tool(ToolHost host, std::string name, json args) {
    std::string site = strip_test_suffix(text_arg(args, "site"));
    std::string filter = build_query_string("&", {{"site", site}});
    const std::uint64_t hours = clamped(whole_number(arg(args, "hours")), 24, 720);
    if (!is_monitor_tool(name)) co_return std::unexpected(name + " isn't one of the Monitor's tools");
    if (name == "get_trace") {
        const json& id = arg(args, "id");
        auto n = whole_number(id);
        if (!n || *n == 0)
            co_return std::unexpected("id must be a positive whole number, like the ids get_recent_requests shows, not " + compact(id) + ".");
        std::string answer_path = fmt::format("/v1/monitor/traces/{}", *n);
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        json trace = *answer;
        if (is_true(member_or_null(trace, "shared")) && !is_true(arg(args, "include_shared")) && trace["http"].is_object()) {
            for (const char* body : {"requestBody", "responseBody"})
                if (!member_or_null(trace["http"], body).is_null())
                    trace["http"][body] = "(left out: traffic through a share; set include_shared to see it)";
        }
        if (arg(args, "format") == "json") co_return pretty(trace);
        co_return render_monitor_tool_answer(trace);
    }
    auto groups_path = [&](std::string_view kind, std::uint64_t limit) {
        return fmt::format("/v1/monitor/groups/{}?hours={}&limit={}{}", kind, hours, limit, filter);
    };
    static constexpr std::array<std::array<std::string_view, 3>, 3> grouped = {{
        {"get_query_groups", "queries", "Query shapes"},
        {"get_exception_groups", "exceptions", "Exceptions"},
        {"get_outgoing", "outgoing", "Outgoing calls"},
    }};
    auto row = std::ranges::find_if(grouped, [&](const auto& r) { return r[0] == name; });
    if (row != grouped.end()) {
        std::string answer_path = groups_path((*row)[1], limit_arg_2(args, 20));
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        co_return render_group_table((*row)[2], *answer);
    }
    if (name == "get_slow_routes") {
        std::string answer_path = groups_path("routes", limit_arg_2(args, 100));
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        json groups = *answer;
        if (groups.is_array()) {
            std::vector<json> sorted(groups.begin(), groups.end());
            auto key = [](const json& g) {
                json p95 = member_or_null(g, "p95Ms"), avg = member_or_null(g, "avgMs");
                return p95.is_number() ? p95.get<double>() : avg.is_number() ? avg.get<double>() : 0.0;
            };
            std::ranges::stable_sort(sorted, [&](const json& a, const json& b) {
                return std::strong_order(key(a), key(b)) > 0;
            });
            sorted.resize(std::min<std::size_t>(sorted.size(), limit_arg_2(args, 20)));
            groups = json(sorted);
        }
        co_return render_group_table("Slowest routes", groups);
    }
    if (name == "get_jobs") {
        const json& given = arg(args, "source");
        std::string source = given.is_string() ? given.get<std::string>() : "job";
        std::string answer_path = fmt::format("/v1/monitor/executions?source={}&limit={}{}", percent_encode(source),
                                              limit_arg_2(args, 20), filter);
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        std::string out = fmt::format("# Recent {}s\n\n| Name | Site | Ended | Took | Queued by |\n|---|---|---|---|---|\n", source);
        if (answer->is_array()) {
            for (const auto& run : *answer) {
                auto origin = whole_number(member_or_null(run, "originRequest"));
                std::string ended = member_or_null(run, "status").is_string() ? text_of(run, "status") : "running";
                out += fmt::format("| {} | {} | {} | {} | {} |\n", text_of(run, "name"), text_of(run, "site"), ended,
                                   duration_of(member_or_null(run, "durationMs")), origin ? fmt::format("request {}", *origin) : "");
            }
        }
        co_return out;
    }
    if (name == "get_page_errors") {
        std::string answer_path = "/v1/monitor/executions?source=browser&limit=200" + filter;
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        std::string out = "# Errors in the browser\n";
        const std::uint64_t limit = limit_arg_2(args, 20);
        std::uint64_t count = 0;
        if (answer->is_array()) {
            for (const auto& page : *answer) {
                json events = member_or_null(page, "events");
                if (!events.is_array()) continue;
                for (const auto& event : events) {
                    std::string kind = text_of(event, "kind");
                    if (!(kind == "exception" || kind == "rejection" || (kind == "console" && text_of(event, "status") == "error")))
                        continue;
                    auto request = whole_number(member_or_null(page, "trace"));
                    auto line = whole_number(member_or_null(event, "line"));
                    std::string where = member_or_null(event, "file").is_string() && line
                                            ? fmt::format(" at {}:{}", text_of(event, "file"), *line) : "";
                    out += fmt::format("\n- **{}** on {} (page request {}): {}{}\n", kind, text_of(page, "name"),
                                       request ? std::to_string(*request) : "?", text_of(event, "name"), where);
                    if (++count == limit) break;
                }
                if (count == limit) break;
            }
        }
        if (count == 0) out += "\nNone recorded.\n";
        co_return out;
    }
    if (name == "get_n_plus_one") {
        std::string answer_path = "/v1/monitor/traces?limit=500" + filter;
        auto answer = co_await host.get(std::move(answer_path));
        if (!answer) co_return request_failed(answer.error());
        std::string out = "# N+1s and duplicate queries\n";
        const std::uint64_t limit = limit_arg_2(args, 10);
        std::uint64_t count = 0;
        if (answer->is_array()) {
            for (const auto& item : *answer) {
                if (count == limit) break;
                auto found = whole_number(member_or_null(item, "nPlusOne"));
                auto id = whole_number(member_or_null(item, "id"));
                if (!found || *found == 0 || !id) continue;
                std::string trace_path = fmt::format("/v1/monitor/traces/{}", *id);
                auto trace = co_await host.get(std::move(trace_path));
                if (!trace) continue;
                out += fmt::format("\n## {} {} ({}, request {})\n", text_of(*trace, "method"), text_of(*trace, "route"),
                                   text_of(*trace, "site"), *id);
                write_findings_text(out, *trace);
                ++count;
            }
        }
        if (count == 0) out += "\nNone found in the saved history.\n";
        co_return out;
    }
    // search_canonical
    std::string answer_path = fmt::format("/v1/monitor/canonical?format=logfmt&q={}&limit={}{}",
                                          percent_encode(text_arg(args, "q")), limit_arg_2(args, 50), filter);
    auto answer = co_await host.get(std::move(answer_path));
    if (!answer) co_return request_failed(answer.error());
    if (answer->is_string() && !trim_unicode_space(answer->get_ref<const std::string&>()).empty())
        co_return answer->get<std::string>();
    co_return "No canonical lines match.";
}

} // namespace wyvel::agent_tools
