#include "core/monitor/page_views.hpp"

#include "core/base/log.hpp"
#include "core/codec/json_codec.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/proxy/own_routes.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"

namespace wyvel::monitor {
namespace {

constexpr std::string_view target = "wyveld";

void not_read(const std::string& site) { log::debug(target, "a page view's report didn't read", {{"site", site}}); }

std::string_view verdict_name(BatchVerdict verdict) {
    switch (verdict) {
    case BatchVerdict::bad_version: return "Version";
    case BatchVerdict::bad_token: return "Token";
    case BatchVerdict::invalid: return "Shape";
    case BatchVerdict::accept: break;
    }
    return "";
}

} // namespace

void read_page_view_report(MonitorState& state, const std::string& site, const std::string& body) {
    auto parsed = codec::decode_json<nlohmann::json>(body);
    if (!parsed || !parsed->is_object()) return not_read(site);
    auto& report = *parsed;
    // The script knows neither the token nor its site: the daemon supplies both.
    report["v"] = 2;
    report["token"] = state.token;
    report["site"] = site;
    report.erase("fields");
    auto execution = report.find("execution");
    if (execution == report.end() || !execution->is_object()) return not_read(site);
    (*execution)["source"] = "browser";
    (*execution)["framework"] = "browser";
    execution->erase("requestId");
    execution->erase("originRequestId");
    auto page = execution->find("pageId");
    const bool whole = page != execution->end() &&
                       (page->is_number_unsigned() || (page->is_number_integer() && page->get<std::int64_t>() >= 0));
    if (!whole) return not_read(site);
    auto batch = codec::decode_json_value<Batch>(report);
    if (!batch) return not_read(site);
    if (auto verdict = check_batch(*batch, state.token); verdict != BatchVerdict::accept) {
        log::debug(target, "refused a page view's report", {{"site", site}, {"e", verdict_name(verdict)}});
        return;
    }
    ingest_batch(state, std::move(*batch));
}

void read_page_view_report(const std::weak_ptr<engine::Engine>& weak, const std::string& site, const std::string& body) {
    auto engine = weak.lock();
    if (!engine || !monitor_of(*engine)) return;
    read_page_view_report(*monitor_of(*engine), site, body);
}

void install_page_view_hook(const std::shared_ptr<engine::Engine>& engine) {
    if (!proxy_of(*engine)) return;
    auto sink = std::make_shared<proxy::BrowserReportSink>();
    std::weak_ptr<engine::Engine> weak = engine;
    sink->read_page_view_report = [weak](std::string site, std::string body) { read_page_view_report(weak, site, body); };
    proxy_of(*engine)->browser_report_sink.set(std::move(sink));
}

} // namespace wyvel::monitor
