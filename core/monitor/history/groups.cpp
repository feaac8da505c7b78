#include "core/monitor/history/groups.hpp"

#include "core/base/utf8.hpp"
#include "core/monitor/analysis.hpp"
#include "core/monitor/text/sql_fingerprint.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace wyvel::monitor {
namespace {

double event_ms(const ExecutionEvent& e) { return e.duration_us ? static_cast<double>(*e.duration_us) / 1000.0 : 0.0; }

std::optional<std::string> text_attr(const AttrMap& attrs, const char* name) {
    auto it = attrs.find(name);
    if (it == attrs.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<std::string> query_member(const AttrMap& attrs, const char* name) {
    auto it = attrs.find("query");
    if (it == attrs.end() || !it->second.is_object()) return std::nullopt;
    auto member = it->second.find(name);
    if (member == it->second.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

bool call_failed(const ExecutionEvent& e) { return e.status && (e.status->starts_with("5") || *e.status == "failed"); }

// "failed", or a whole number other than 0.
bool job_failed(const std::optional<std::string>& status) {
    if (!status) return false;
    if (*status == "failed") return true;
    std::string_view text = *status;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return false;
    }
    std::int32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && end == text.data() + text.size() && n != 0;
}

std::vector<std::string> n_plus_one_of(const TraceDetail& t) {
    std::vector<std::string> out;
    for (const auto& f : t.findings) {
        if (auto* n = std::get_if<NPlusOne>(&f)) out.push_back(n->fingerprint);
    }
    return out;
}

double summed(const ExecutionDetail* e, std::string_view kind) {
    double ms = 0;
    if (!e) return ms;
    for (const auto& ev : e->events) {
        if (ev.kind == kind) ms += event_ms(ev);
    }
    return ms;
}

void append(std::vector<GroupUpdate>& into, std::vector<GroupUpdate> more) {
    std::move(more.begin(), more.end(), std::back_inserter(into));
}

} // namespace

std::string_view group_kind_text(GroupKind kind) {
    switch (kind) {
    case GroupKind::route: return "route";
    case GroupKind::query: return "query";
    case GroupKind::exception: return "exception";
    case GroupKind::job: return "job";
    case GroupKind::outgoing: return "outgoing";
    case GroupKind::page: return "page";
    case GroupKind::dependency: return "dependency";
    case GroupKind::vital: return "vital";
    }
    return "route";
}

std::optional<std::string> last_word(std::string_view text) {
    std::optional<std::string> last;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        if (auto space = unicode_space_at(text, i); space > 0) {
            if (!current.empty()) last = std::move(current);
            current.clear();
            i += space;
        } else {
            current += text[i++];
        }
    }
    if (!current.empty()) last = std::move(current);
    return last;
}

std::optional<std::string> url_host_part(std::string_view name) {
    auto word = last_word(name);
    if (!word) return std::nullopt;
    std::string_view w = *word;
    if (auto scheme = w.find("://"); scheme != std::string_view::npos) {
        w.remove_prefix(scheme + 3);
        w = w.substr(0, w.find("://"));
    }
    w = w.substr(0, w.find_first_of("/?#"));
    if (w.empty()) return std::nullopt;
    return std::string(w);
}

std::vector<GroupUpdate> event_groups(const ExecutionDetail& e, std::int64_t at_ms,
                                      const std::optional<std::string>& sample,
                                      const std::vector<std::string>& n_plus_one) {
    std::vector<GroupUpdate> out;
    std::set<std::string> flagged;
    for (const auto& ev : e.events) {
        if (!ev.fingerprint) continue;
        GroupUpdate u;
        u.site = e.site;
        u.sample = sample;
        u.at_ms = at_ms;
        u.ms = event_ms(ev);
        u.key = *ev.fingerprint;
        if (ev.kind == "query") {
            const auto sql = text_attr(ev.attrs, "sql");
            u.label = sql ? normalize_sql(*sql) : ev.name ? normalize_sql(*ev.name) : std::string();
            u.detail = text_attr(ev.attrs, "driver");
            if (std::find(n_plus_one.begin(), n_plus_one.end(), u.key) != n_plus_one.end() &&
                flagged.insert(u.key).second)
                u.extra = 1;
            u.kind = GroupKind::query;
        } else if (ev.kind == "exception") {
            u.label = ev.name.value_or("Exception") + ": " + normalize_message(text_attr(ev.attrs, "message").value_or(""));
            u.detail = ev.file.value_or("") + ":" + std::to_string(ev.line.value_or(0)) +
                       (e.source == ExecutionSource::browser ? " (browser)" : "");
            u.failed = true;
            u.kind = GroupKind::exception;
        } else if (ev.kind == "http") {
            u.label = u.key;
            u.failed = call_failed(ev);
            u.kind = GroupKind::outgoing;
        } else {
            continue;
        }
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<GroupUpdate> dependency_entries(const std::map<std::string, DependencyTally>& tallies,
                                            const std::string& site, std::int64_t at_ms,
                                            const std::optional<std::string>& sample) {
    std::vector<GroupUpdate> out;
    for (const auto& [key, t] : tallies) {
        GroupUpdate u;
        u.site = site;
        u.key = key;
        u.label = t.label;
        u.detail = key.substr(0, key.find(':'));
        u.sample = sample;
        u.at_ms = at_ms;
        u.ms = t.ms;
        u.count = t.count;
        u.failed = t.failed;
        u.kind = GroupKind::dependency;
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<GroupUpdate> dependency_groups(const ExecutionDetail& e, std::int64_t at_ms,
                                           const std::optional<std::string>& sample) {
    std::map<std::string, DependencyTally> tallies;
    auto tally = [&](std::string key, std::string label, const ExecutionEvent& ev, bool failed) {
        auto [it, fresh] = tallies.try_emplace(std::move(key));
        if (fresh) it->second.label = std::move(label);
        ++it->second.count;
        it->second.ms += event_ms(ev);
        it->second.failed = it->second.failed || failed;
    };
    for (const auto& ev : e.events) {
        if (ev.kind == "http") {
            if (auto host = ev.name ? url_host_part(*ev.name) : std::nullopt) tally("outgoing:" + *host, *host, ev, call_failed(ev));
        } else if (ev.kind == "mail") {
            tally("mail", "Mail", ev, false);
        } else if (ev.kind == "job.queued") {
            auto queue = text_attr(ev.attrs, "queue");
            if (!queue) queue = text_attr(ev.attrs, "connection");
            const std::string name = queue.value_or("default");
            tally("queue:" + name, name, ev, false);
        } else if (ev.kind == "cache") {
            const std::string store = text_attr(ev.attrs, "store").value_or("cache");
            tally("cache:" + store, store, ev, false);
        } else if (ev.kind == "query") {
            auto driver = query_member(ev.attrs, "driver");
            if (!driver) driver = text_attr(ev.attrs, "db.system");
            const std::string d = driver.value_or("database");
            auto database = query_member(ev.attrs, "database");
            if (!database) database = text_attr(ev.attrs, "connection");
            std::string label = d;
            if (database) {
                const auto cut = database->find_last_of("/\\");
                label += " " + (cut == std::string::npos ? *database : database->substr(cut + 1));
            }
            tally("database:" + d + ":" + database.value_or(""), std::move(label), ev, false);
        }
    }
    return dependency_entries(tallies, e.site, at_ms, sample);
}

std::vector<GroupUpdate> page_vital_groups(const std::string& site, const std::string& path, const Vitals& v,
                                           std::int64_t at_ms, const std::optional<std::string>& sample, bool failed) {
    std::vector<GroupUpdate> out;
    GroupUpdate page;
    page.site = site;
    page.key = path;
    page.label = path;
    page.sample = sample;
    page.at_ms = at_ms;
    page.ms = v.lcp_ms ? *v.lcp_ms : v.load_ms.value_or(0);
    page.failed = failed;
    page.kind = GroupKind::page;
    out.push_back(page);
    const std::pair<const char*, std::optional<double>> vitals[] = {
        {"lcp", v.lcp_ms}, {"inp", v.inp_ms}, {"cls", v.cls ? std::optional(*v.cls * 1000) : std::nullopt}};
    for (const auto& [name, value] : vitals) {
        if (!value) continue;
        GroupUpdate u;
        u.site = site;
        u.key = path + "|" + name;
        u.label = path;
        u.detail = name;
        u.sample = sample;
        u.at_ms = at_ms;
        u.ms = *value;
        u.kind = GroupKind::vital;
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<GroupUpdate> trace_groups(const TraceDetail& t) {
    std::vector<GroupUpdate> out;
    const std::optional<std::string> sample = std::to_string(t.id);
    const auto n_plus_one = n_plus_one_of(t);
    if (t.kind == "api" || t.kind == "page") {
        const auto* main = main_execution(t);
        GroupUpdate u;
        u.site = t.site;
        u.key = u.label = t.method + " " + t.route;
        u.sample = sample;
        u.at_ms = t.started_ms;
        u.ms = t.duration_ms;
        u.db_ms = summed(main, "query");
        u.http_ms = summed(main, "http");
        u.cache_ms = summed(main, "cache");
        u.status = t.status;
        u.failed = t.status >= 500;
        u.kind = GroupKind::route;
        out.push_back(std::move(u));
    }
    for (const auto& e : t.executions) {
        append(out, event_groups(e, t.started_ms, sample, n_plus_one));
        if (e.source != ExecutionSource::browser) append(out, dependency_groups(e, t.started_ms, sample));
    }
    if (t.vitals) append(out, page_vital_groups(t.site, t.route, *t.vitals, t.started_ms, sample, false));
    return out;
}

std::vector<GroupUpdate> joined_execution_groups(const TraceDetail& t, const ExecutionDetail& e) {
    const std::optional<std::string> sample = std::to_string(t.id);
    auto out = event_groups(e, t.started_ms, sample, n_plus_one_of(t));
    append(out, dependency_groups(e, t.started_ms, sample));
    return out;
}

std::vector<GroupUpdate> execution_groups(const ExecutionDetail& e, const std::optional<Vitals>& vitals) {
    const std::optional<std::string> sample = e.trace ? std::to_string(*e.trace) : e.id;
    auto out = event_groups(e, e.started_ms, sample, {});
    const bool background =
        e.source == ExecutionSource::job || e.source == ExecutionSource::command || e.source == ExecutionSource::schedule;
    if (background) {
        append(out, dependency_groups(e, e.started_ms, sample));
        const std::string source(e.source == ExecutionSource::job       ? "job"
                                 : e.source == ExecutionSource::command ? "command"
                                                                        : "schedule");
        GroupUpdate job;
        job.site = e.site;
        job.key = source + ":" + e.name;
        job.label = e.name;
        job.detail = source;
        job.sample = e.id;
        job.at_ms = e.started_ms;
        job.ms = e.duration_ms.value_or(0);
        job.failed = job_failed(e.status);
        job.kind = GroupKind::job;
        out.push_back(std::move(job));
    } else if (e.source == ExecutionSource::browser && vitals) {
        const bool failed = std::any_of(e.events.begin(), e.events.end(),
                                        [](const ExecutionEvent& ev) { return ev.kind == "exception"; });
        append(out, page_vital_groups(e.site, page_path_shape(e.name), *vitals, e.started_ms, sample, failed));
        GroupUpdate browser;
        browser.site = e.site;
        browser.key = "browser";
        browser.label = "Browser";
        browser.detail = "browser";
        browser.sample = sample;
        browser.at_ms = e.started_ms;
        browser.ms = vitals->load_ms.value_or(0);
        browser.failed = failed;
        browser.kind = GroupKind::dependency;
        out.push_back(std::move(browser));
    }
    return out;
}

} // namespace wyvel::monitor
