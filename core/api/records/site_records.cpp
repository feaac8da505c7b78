#include "core/api/records/site_records.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::sites {
namespace {

using Json = nlohmann::ordered_json;

void add_optional(Json& out, const char* member, const std::optional<std::string>& value) {
    if (value) out[member] = *value;
}

} // namespace

Json runtime_ref_json(const RuntimeRef& runtime) {
    Json out = Json::object();
    out["name"] = runtime.name;
    out["version"] = runtime.version;
    return out;
}

Json site_view_json(const SiteView& view) {
    Json out = Json::object();
    out["id"] = view.id;
    out["domain"] = view.domain;
    add_optional(out, "url", view.url);
    out["path"] = view.path;
    out["displayPath"] = view.display_path;
    out["kind"] = view.kind;
    out["framework"] = view.framework;
    if (view.runtime) out["runtime"] = runtime_ref_json(*view.runtime);
    out["server"] = view.server;
    out["secure"] = view.secure;
    out["state"] = codec::encode_json(view.state);
    out["source"] = view.source;
    if (view.workspace) {
        Json w = Json::object();
        w["parent"] = view.workspace->parent;
        w["branch"] = view.workspace->branch;
        w["base"] = view.workspace->base;
        w["siteGone"] = view.workspace->site_gone;
        out["workspace"] = std::move(w);
    }
    if (view.share) {
        Json s = Json::object();
        s["mode"] = view.share->mode;
        add_optional(s, "url", view.share->url);
        s["state"] = view.share->state;
        s["requests"] = view.share->requests;
        s["protected"] = view.share->is_protected;
        add_optional(s, "error", view.share->error);
        out["share"] = std::move(s);
    }
    add_optional(out, "error", view.error);
    if (view.node) out["node"] = runtime_ref_json(*view.node);
    out["recentLog"] = view.recent_log;
    Json processes = Json::array();
    for (const auto& p : view.processes) processes.push_back(supervisor::to_json(p));
    out["processes"] = std::move(processes);
    Json suggestions = Json::array();
    for (const auto& s : view.suggestions) suggestions.push_back(supervisor::to_json(s));
    out["suggestions"] = std::move(suggestions);
    Json env = Json::object();
    for (const auto& [name, value] : view.env) env[name] = value;
    out["env"] = std::move(env);
    out["aliases"] = view.aliases;
    add_optional(out, "octane", view.octane);
    out["octaneServers"] = view.octane_servers;
    out["browserCapture"] = view.browser_capture;
    out["otelToWyvel"] = view.otel_to_wyvel;
    out["agent"] = view.agent;
    out["ideBreakpoints"] = view.ide_breakpoints;
    if (view.breakpoints) out["breakpoints"] = *view.breakpoints;
    add_optional(out, "docroot", view.docroot);
    if (view.proxy_to) out["proxyTo"] = *view.proxy_to;
    add_optional(out, "servedFolder", view.served_folder);
    if (view.project) out["project"] = codec::encode_json(*view.project);
    return out;
}

} // namespace wyvel::sites
