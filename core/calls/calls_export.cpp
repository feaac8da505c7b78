#include "core/calls/calls_export.hpp"

#include "core/calls/call_text.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/codec/json_value.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/folders/link_folder.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace wyvel::calls {
namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::size_t max_chain = 32;
constexpr std::string_view boundary = "wyvel-boundary";

std::string counted(std::size_t n, std::string_view word, std::string_view words) {
    return fmt::format("{} {}", n, n == 1 ? word : words);
}

std::string pair_text(const std::string& name, const std::string& value) {
    return percent_encode_query_part(name) + "=" + percent_encode_query_part(value);
}

bool has_header(const HeaderPairs& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

void put_header(HeaderPairs& headers, const std::string& name, const std::string& value) {
    std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
    headers.emplace_back(name, value);
}

struct BodyText {
    std::string text;
    std::optional<std::string> content_type;
};

BodyText body_text(const Body& body) {
    struct Visit {
        BodyText operator()(const api::calls::NoBody&) const { return {}; }
        BodyText operator()(const api::calls::JsonBody& b) const { return {b.text, "application/json"}; }
        BodyText operator()(const api::calls::TextBody& b) const { return {b.text, "text/plain; charset=utf-8"}; }
        BodyText operator()(const api::calls::XmlBody& b) const { return {b.text, "application/xml"}; }
        BodyText operator()(const api::calls::FormBody& b) const {
            std::string out;
            for (const auto& f : b.fields) {
                if (!f.enabled) continue;
                if (!out.empty()) out += '&';
                out += pair_text(f.name, f.value);
            }
            return {out, "application/x-www-form-urlencoded"};
        }
        BodyText operator()(const api::calls::MultipartBody& b) const {
            std::string out;
            for (const auto& part : b.parts) {
                if (!part.enabled) continue;
                out += fmt::format("--{}\n", boundary);
                if (part.file) {
                    const auto cut = part.file->find_last_of("/\\");
                    const auto file_name = cut == std::string::npos ? *part.file : part.file->substr(cut + 1);
                    out += fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\n\n< {}\n", part.name,
                                       file_name, *part.file);
                } else {
                    out += fmt::format("Content-Disposition: form-data; name=\"{}\"\n\n{}\n", part.name, part.value);
                }
            }
            out += fmt::format("--{}--", boundary);
            return {out, fmt::format("multipart/form-data; boundary={}", boundary)};
        }
        BodyText operator()(const api::calls::FileBody& b) const { return {"< " + b.path, std::nullopt}; }
        BodyText operator()(const api::calls::GraphqlBody& b) const {
            auto variables = codec::parse_ordered_json(b.variables).value_or(nlohmann::ordered_json::object());
            nlohmann::ordered_json doc = {{"query", b.query}, {"variables", std::move(variables)}};
            return {doc.dump(2), "application/json"};
        }
    };
    return std::visit(Visit{}, body);
}

std::string call_block(const CallView& call, const std::vector<const CallFolder*>& chain,
                       std::map<std::string, std::size_t>& names) {
    std::string name = call.name;
    std::replace(name.begin(), name.end(), '\n', ' ');
    const auto slug = name_slug(call.name);
    const auto n = ++names[slug];
    std::string out = fmt::format("### {}\n# @name {}\n", name, n == 1 ? slug : fmt::format("{}-{}", slug, n));

    const CallRequest& request = call.request;
    HeaderPairs headers;
    for (const auto* folder : chain) {
        for (const auto& h : folder->headers) {
            if (h.enabled) put_header(headers, h.name, h.value);
        }
    }
    for (const auto& h : request.headers) {
        if (h.enabled) put_header(headers, h.name, h.value);
    }
    // The nearest folder's auth when the call inherits.
    Auth auth = request.auth;
    if (std::holds_alternative<api::calls::InheritAuth>(auth)) {
        auth = api::calls::NoAuth{};
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!std::holds_alternative<api::calls::InheritAuth>((*it)->auth)) {
                auth = (*it)->auth;
                break;
            }
        }
    }
    std::vector<std::string> query;
    for (const auto& p : request.params) {
        if (p.enabled) query.push_back(pair_text(p.name, p.value));
    }
    std::vector<std::string> notes;
    if (const auto* basic = std::get_if<api::calls::BasicAuth>(&auth)) {
        if (!has_header(headers, "Authorization")) {
            headers.emplace_back("Authorization", fmt::format("Basic {} {}", basic->username, basic->password));
        }
    } else if (const auto* bearer = std::get_if<api::calls::BearerAuth>(&auth)) {
        if (!has_header(headers, "Authorization")) headers.emplace_back("Authorization", "Bearer " + bearer->token);
    } else if (const auto* key = std::get_if<api::calls::ApiKeyAuth>(&auth)) {
        if (key->in == api::calls::KeyIn::header) put_header(headers, key->name, key->value);
        else query.push_back(pair_text(key->name, key->value));
    } else if (std::holds_alternative<api::calls::SanctumAuth>(auth)) {
        notes.emplace_back("Signs in with Sanctum in Quenlo, which this file can't do.");
    } else if (std::holds_alternative<api::calls::OAuth2Auth>(auth)) {
        notes.emplace_back("Gets an OAuth 2 token in Quenlo, which this file can't do.");
    }
    std::vector<std::string> only;
    if (!request.checks.empty()) only.push_back(counted(request.checks.size(), "check", "checks"));
    if (!request.captures.empty()) only.push_back(counted(request.captures.size(), "kept value", "kept values"));
    if (!request.vars.empty()) only.push_back(counted(request.vars.size(), "call variable", "call variables"));
    if (!only.empty()) notes.push_back(fmt::format("Only in Quenlo, not in this file: {}.", fmt::join(only, ", ")));
    for (const auto& note : notes) out += "# " + note + "\n";

    std::string url = request.url;
    if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + fmt::format("{}", fmt::join(query, "&"));
    auto body = body_text(request.body);
    if (body.content_type && !has_header(headers, "Content-Type")) headers.emplace_back("Content-Type", *body.content_type);
    out += request.method + " " + url + "\n";
    for (const auto& [header, value] : headers) out += header + ": " + value + "\n";
    if (!body.text.empty()) {
        while (body.text.ends_with('\n')) body.text.pop_back();
        out += "\n" + body.text + "\n";
    }
    return out;
}

} // namespace

std::string percent_encode_query_part(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\n': out += "%0A"; break;
        case ' ': out += "%20"; break;
        case '#': out += "%23"; break;
        case '&': out += "%26"; break;
        case '+': out += "%2B"; break;
        case '=': out += "%3D"; break;
        default: out += c;
        }
    }
    return out;
}

std::string export_calls_file(const SiteCalls& collection) {
    std::string site = collection.site;
    if (site.ends_with(".test")) site.resize(site.size() - 5);
    std::string out = fmt::format("# Calls of {}, from Quenlo.\n", site);
    std::set<std::string> seen;
    std::string vars;
    for (const auto& folder : collection.folders) {
        for (const auto& v : folder.vars) {
            if (v.enabled && seen.insert(v.name).second) vars += fmt::format("@{} = {}\n", v.name, v.value);
        }
    }
    if (!vars.empty()) out += "\n" + vars;
    std::map<std::string, const CallFolder*> by_id;
    for (const auto& folder : collection.folders) by_id[folder.id] = &folder;
    std::map<std::string, std::size_t> names;
    for (const auto& call : collection.calls) {
        std::vector<const CallFolder*> chain;
        std::set<std::string> in_chain;
        for (auto id = call.folder; id && chain.size() <= max_chain;) {
            auto it = by_id.find(*id);
            if (it == by_id.end() || !in_chain.insert(*id).second) break;
            chain.push_back(it->second);
            id = it->second->parent;
        }
        std::reverse(chain.begin(), chain.end());
        out += "\n" + call_block(call, chain, names);
    }
    return out;
}

EngineResult<std::string> export_site_calls(engine::Engine& engine, const std::string& site) {
    if (auto found = sites::site_by_name(engine, site); !found) return std::unexpected(std::move(found.error()));
    ensure_calls_project(engine, site);
    return export_calls_file(collect_site_calls(calls_state(engine).store, site));
}

EngineResult<void> export_site_calls_to_folder(engine::Engine& engine, const std::string& site, const std::string& path) {
    if (auto found = sites::site_by_name(engine, site); !found) return std::unexpected(std::move(found.error()));
    ensure_calls_project(engine, site);
    std::filesystem::path folder = path;
    if (path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home ? home : "") / path.substr(2);
    }
    auto named = read_collection_site(folder);
    if (!named) return std::unexpected(EngineError::invalid(named.error().message()));
    if (*named) {
        return std::unexpected(
            EngineError::invalid(fmt::format("{} already holds calls. Pick an empty folder.", folder.string())));
    }
    auto collection = collect_site_calls(calls_state(engine).store, site);
    collection.environments.clear();
    if (auto written = write_calls_folder(folder, collection); !written) {
        return std::unexpected(EngineError::invalid(written.error().message()));
    }
    return {};
}

} // namespace wyvel::calls
