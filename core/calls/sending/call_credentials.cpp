#include "core/calls/sending/call_credentials.hpp"

#include "core/calls/calls_project.hpp"
#include "core/calls/calls_store.hpp"
#include "core/codec/json_codec.hpp"

#include <functional>
#include <set>
#include <variant>

namespace wyvel::calls {
namespace {

using Field = std::function<void(std::string& text, std::string_view field)>;

void each_credential(Auth& auth, const Field& f) {
    if (auto* basic = std::get_if<api::calls::BasicAuth>(&auth)) f(basic->password, "password");
    else if (auto* bearer = std::get_if<api::calls::BearerAuth>(&auth)) f(bearer->token, "token");
    else if (auto* key = std::get_if<api::calls::ApiKeyAuth>(&auth)) f(key->value, "apiKey");
    else if (auto* sanctum = std::get_if<api::calls::SanctumAuth>(&auth)) f(sanctum->password, "password");
    else if (auto* oauth = std::get_if<api::calls::OAuth2Auth>(&auth)) f(oauth->client_secret, "client_secret");
}

bool is_literal(const std::string& text) { return !text.empty() && text.find("{{") == std::string::npos; }

// The name of a text that is exactly one {{name}}.
std::optional<std::string> sole_placeholder(const std::string& text) {
    if (!text.starts_with("{{") || !text.ends_with("}}") || text.size() < 5) return std::nullopt;
    auto inner = text.substr(2, text.size() - 4);
    if (inner.find("{{") != std::string::npos || inner.find("}}") != std::string::npos) return std::nullopt;
    return inner;
}

std::string base_name(std::string_view label, std::string_view field) {
    auto slug = name_slug(label);
    return (slug.empty() ? std::string("call") : slug) + "." + std::string(field);
}

struct Pending {
    std::string* text;
    NamedSecret secret;
};

void collect(std::vector<Pending>& pending, Auth& auth, std::string_view label,
             const std::map<std::string, std::string>& kept, const Auth* before) {
    std::map<std::string, std::string> previous;  // field to the secret name it had
    if (before) {
        Auth copy = *before;
        each_credential(copy, [&](std::string& text, std::string_view field) {
            if (auto name = sole_placeholder(text); name && kept.contains(*name)) previous[std::string(field)] = *name;
        });
    }
    each_credential(auth, [&](std::string& text, std::string_view field) {
        if (!is_literal(text)) return;
        if (auto it = previous.find(std::string(field)); it != previous.end()) {
            pending.push_back({&text, {it->second, text, true}});
        } else {
            pending.push_back({&text, {base_name(label, field), text, false}});
        }
    });
}

Result<bool> apply(SecretsBox& box, const std::string& site, std::vector<Pending>& pending) {
    if (pending.empty()) return false;
    std::vector<NamedSecret> wanted;
    for (const auto& p : pending) wanted.push_back(p.secret);
    auto names = keep_site_call_secrets(box, site, wanted);
    if (!names) return std::unexpected(std::move(names.error()));
    for (std::size_t i = 0; i < pending.size(); ++i) *pending[i].text = "{{" + (*names)[i] + "}}";
    return true;
}

} // namespace

Result<Auth> keep_credentials_apart(SecretsBox& box, const std::string& site, std::string_view label, Auth auth,
                                    const Auth* before) {
    std::vector<Pending> pending;
    collect(pending, auth, label, site_call_secrets(box, site), before);
    if (auto applied = apply(box, site, pending); !applied) return std::unexpected(std::move(applied.error()));
    return auth;
}

Result<bool> keep_collection_credentials_apart(SecretsBox& box, SiteCalls& collection) {
    std::vector<Pending> pending;
    const auto kept = site_call_secrets(box, collection.site);
    for (auto& call : collection.calls) collect(pending, call.request.auth, call.name, kept, nullptr);
    for (auto& folder : collection.folders) collect(pending, folder.auth, folder.name, kept, nullptr);
    return apply(box, collection.site, pending);
}

void forget_unused_call_secrets(SecretsBox& box, const SiteCalls& collection) {
    // Any mention counts, so a secret copied into a header or another call stays.
    std::string texts;
    for (const auto& call : collection.calls) texts += compact_request(call.request);
    for (const auto& folder : collection.folders) {
        texts += codec::write_json(FolderDefinition{folder.auth, folder.headers, folder.vars});
    }
    prune_site_call_secrets(box, collection.site,
                            [&](const std::string& name) { return texts.find("{{" + name + "}}") != std::string::npos; });
}

} // namespace wyvel::calls
