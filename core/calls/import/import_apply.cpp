/*
 * Prepares a converted import and writes it into a site's collection. The preparing functions
 * change the import in place or add warnings to it, so they have to run before
 * import_into_site_calls takes its records apart. That function checks the site's limits first,
 * then stores folders, calls and environments in that order, because calls need the ids their
 * folders were given. On the way, literal credentials move to the site's secrets and leave
 * {{name}} references behind.
 */
#include "core/calls/import/import_apply.hpp"

#include "core/calls/import/request_parts.hpp"

#include "core/api/event.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/sending/call_credentials.hpp"
#include "core/calls/sending/call_secrets.hpp"
#include "core/calls/call_text.hpp"
#include "core/calls/calls_ops.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/calls_state.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::call_import {
namespace {

using engine::EngineError;

const std::string credentials_warning =
    "Passwords, tokens, keys and cookies in these calls are kept in Quenlo's secrets, not in the calls: each call "
    "names its value as {{name}}.";

void replace_base_url(std::string_view host, std::string& url) {
    std::string_view rest = url;
    std::size_t scheme = 0;
    for (std::string_view prefix : {"https://", "http://"}) {
        if (rest.size() >= prefix.size() && calls::iequals(rest.substr(0, prefix.size()), prefix)) {
            scheme = prefix.size();
            break;
        }
    }
    if (scheme == 0) return;
    auto after = rest.substr(scheme);
    auto end = after.find_first_of("/?#");
    auto authority = after.substr(0, end);
    if (!calls::iequals(authority, host)) return;
    // `after` is a view into `url`, so the new text must be built in full before it is assigned.
    url = "{{site.url}}" + std::string(end == std::string_view::npos ? std::string_view{} : after.substr(end));
}

void rewrite_pairs(std::vector<CallPair>& pairs, std::string_view host) {
    for (auto& pair : pairs) replace_base_url(host, pair.value);
}

// Headers whose value is a credential by their name.
bool credential_header(std::string_view name) {
    for (std::string_view known : {"authorization", "proxy-authorization", "cookie", "x-api-key", "api-key", "x-auth-token"}) {
        if (calls::iequals(name, known)) return true;
    }
    return false;
}

// Text holding "{{" anywhere counts as a reference already: "Bearer {{token}}" isn't literal, and
// neither is an empty value.
bool literal(const std::string& text) { return !text.empty() && text.find("{{") == std::string::npos; }

// Only the secret half of each kind of auth counts; a user name or client id alone doesn't.
bool has_literal_credential(const Auth& auth, const std::vector<CallPair>& headers) {
    bool found = std::visit(
        [](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, api::calls::BasicAuth> || std::is_same_v<A, api::calls::SanctumAuth>) return literal(a.password);
            else if constexpr (std::is_same_v<A, api::calls::BearerAuth>) return literal(a.token);
            else if constexpr (std::is_same_v<A, api::calls::ApiKeyAuth>) return literal(a.value);
            else if constexpr (std::is_same_v<A, api::calls::OAuth2Auth>) return literal(a.client_secret);
            else return false;
        },
        auth);
    for (const auto& header : headers) found = found || (credential_header(header.name) && literal(header.value));
    return found;
}

// Credential headers keep {{name}}; their values go to the site's secrets, named after the call.
Result<void> keep_header_credentials_apart(calls::SecretsBox& box, const std::string& site, std::string_view label,
                                           std::vector<CallPair>& headers) {
    std::vector<calls::NamedSecret> wanted;
    // Runs parallel to `wanted`: holders[i] is the header that wanted[i] came from. The pointers
    // stay valid because `headers` neither grows nor shrinks here.
    std::vector<CallPair*> holders;
    for (auto& header : headers) {
        if (!credential_header(header.name) || !literal(header.value)) continue;
        auto slug = calls::name_slug(label);
        // A label that leaves no slug falls back to "call", so the name never starts with a bare
        // dot.
        std::string name = (slug.empty() ? std::string("call") : slug) + "." + calls::name_slug(header.name);
        wanted.push_back({std::move(name), header.value, false});
        holders.push_back(&header);
    }
    if (wanted.empty()) return {};
    auto names = calls::keep_site_call_secrets(box, site, wanted);
    if (!names) return std::unexpected(std::move(names.error()));
    // The names handed back are used, not the ones asked for, so each reference matches what the
    // box reports. Headers change only after the box has accepted the values; on failure they are
    // untouched.
    for (std::size_t i = 0; i < holders.size(); ++i) holders[i]->value = "{{" + (*names)[i] + "}}";
    return {};
}

EngineError limit_error(std::size_t total, std::string_view what, std::size_t limit) {
    return EngineError::invalid(fmt::format("That would make {} {}, more than the {} a site keeps. Import fewer, or delete "
                                            "some first.",
                                            total, what, limit));
}

EngineError from_calls(const calls::CallsError& error) { return EngineError::invalid(calls::calls_error_text(error)); }

} // namespace

// Covers addresses, headers and variables; auth settings and request bodies are left as they are.
// A value changes only if it begins with the site's address, so one that mentions it further in
// stays.
void rewrite_site_addresses(Imported& imported, std::string_view raw_host) {
    auto host = trim_unicode_space(raw_host);
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return;
    for (auto& call : imported.calls) {
        replace_base_url(host, call.request.url);
        rewrite_pairs(call.request.headers, host);
        rewrite_pairs(call.request.vars, host);
    }
    for (auto& folder : imported.folders) {
        rewrite_pairs(folder.headers, host);
        rewrite_pairs(folder.vars, host);
    }
    for (auto& environment : imported.environments) {
        for (auto& var : environment.vars) {
            if (!var.value.empty()) replace_base_url(host, var.value);
        }
    }
}

// `applying` picks the tense: with one call kept from a folder, a preview says "1 call will be
// imported" and the import itself "1 call imported". Does nothing when the import wasn't cut
// short.
void add_cut_short_warning(Imported& imported, SourceWording wording, bool applying) {
    if (!imported.truncated_after) return;
    const auto n = *imported.truncated_after;
    const std::string_view subject = wording == SourceWording::file     ? "This file is"
                                     : wording == SourceWording::folder ? "This folder is"
                                                                        : "These calls are";
    imported.warnings.push_back(fmt::format("{} too large to import whole: {} {}{} imported, with the folders and "
                                            "environments that fit. Split it, then import the rest.",
                                            subject, n, n == 1 ? "call" : "calls", applying ? "" : " will be"));
}

// Has to look while the values are still literal, since storing the import replaces them with
// references. The search for an equal warning lets it run twice on one import without repeating
// the text.
void warn_about_credentials(Imported& imported) {
    bool found = false;
    for (const auto& call : imported.calls) found = found || has_literal_credential(call.request.auth, call.request.headers);
    for (const auto& folder : imported.folders) found = found || has_literal_credential(folder.auth, folder.headers);
    if (found && std::ranges::find(imported.warnings, credentials_warning) == imported.warnings.end()) {
        imported.warnings.push_back(credentials_warning);
    }
}

// The limits are checked before anything is written, so an import that is too big changes nothing.
// A later failure returns at once and keeps the records stored so far; `announce` still runs for
// those.
engine::EngineResult<void> import_into_site_calls(engine::Engine& engine, const std::string& site, Imported imported,
                                                  const std::optional<std::string>& into) {
    auto& state = calls::calls_state(engine);
    // A snapshot from before the import, used for matching `into` and for the limits. It doesn't
    // see the records added below.
    const auto current = calls::collect_site_calls(state.store, site);
    auto into_name = into ? trimmed(*into) : std::string();
    // The app names a folder of the collection by its id (a pasted curl command lands in the folder
    // on screen); any other text names a new folder.
    std::optional<std::string> top;
    for (const auto& folder : current.folders) {
        if (!into_name.empty() && folder.id == into_name) {
            top = folder.id;
            // Clearing the name marks it as found: no new folder is counted against the limit or
            // made further down.
            into_name.clear();
        }
    }
    if (auto total = current.calls.size() + imported.calls.size(); total > calls::max_calls) {
        return std::unexpected(limit_error(total, "calls", calls::max_calls));
    }
    // A new top folder counts as well: 3 kept, 4 imported and a new name make 8. Reaching the
    // limit exactly is allowed.
    if (auto total = current.folders.size() + imported.folders.size() + (into_name.empty() ? 0 : 1); total > calls::max_folders) {
        return std::unexpected(limit_error(total, "folders", calls::max_folders));
    }
    if (auto total = current.environments.size() + imported.environments.size(); total > calls::max_environments) {
        return std::unexpected(limit_error(total, "environments", calls::max_environments));
    }
    // Every record goes in through the store's own operations; the site hears of the change once.
    struct Announce {
        engine::Engine& engine;
        calls::CallsState& state;
        const std::string& site;
        // Runs on every way out from here on, early errors included. Unused secrets go first, then
        // the project is synced, and the event comes last so that listeners find the finished
        // state.
        ~Announce() {
            if (state.store.store) {
                // The lock guards in the code below live in inner scopes and are released before
                // this runs. One held for the whole function would still be locked here.
                std::lock_guard moving(state.secrets.moving);
                calls::forget_unused_call_secrets(state.secrets, calls::collect_site_calls(state.store, site));
            }
            calls::sync_calls_project(engine, site);
            events_of(engine)->send(api::CallsEvent{site});
        }
    } announce{engine, state, site};
    if (!into_name.empty()) {
        auto folder = calls::save_call_folder(state.store, site, into_name, std::nullopt);
        if (!folder) return std::unexpected(from_calls(folder.error()));
        top = folder->id;
    }
    // Maps an imported folder's key to the id the store gave it. Children and calls find their
    // folder through this.
    std::map<std::string, std::string> placed;
    auto place = [&](ImportedFolder& folder, const std::optional<std::string>& parent, bool settings) -> engine::EngineResult<void> {
        auto made = calls::save_call_folder(state.store, site, folder.name, parent);
        if (!made) return std::unexpected(from_calls(made.error()));
        placed[folder.key] = made->id;
        if (!settings) return {};
        // Held from keeping the secrets until the folder that refers to them is saved. Otherwise
        // another import's cleanup could run in between and drop them as unused.
        std::lock_guard moving(state.secrets.moving);
        auto auth = calls::keep_credentials_apart(state.secrets, site, folder.name, std::move(folder.auth));
        if (!auth) return std::unexpected(EngineError::other(auth.error().message()));
        if (auto kept = keep_header_credentials_apart(state.secrets, site, folder.name, folder.headers); !kept) {
            return std::unexpected(EngineError::other(kept.error().message()));
        }
        api::calls::FolderChange change;
        change.auth = std::move(*auth);
        change.headers = std::move(folder.headers);
        change.vars = std::move(folder.vars);
        auto changed = calls::update_call_folder(state.store, made->id, std::move(change));
        if (!changed) return std::unexpected(from_calls(changed.error()));
        return {};
    };
    // Folders may be listed in any order, so they are placed in rounds, parents first. With C in B
    // in A listed as C, B, A, the first round places A, the second B and the third C.
    std::vector<ImportedFolder*> waiting;
    for (auto& folder : imported.folders) waiting.push_back(&folder);
    while (!waiting.empty()) {
        std::vector<ImportedFolder*> later;
        for (auto* folder : waiting) {
            if (folder->parent && !placed.contains(*folder->parent)) {
                later.push_back(folder);
                continue;
            }
            auto parent = folder->parent ? std::optional(placed[*folder->parent]) : top;
            if (auto done = place(*folder, parent, true); !done) return done;
        }
        // A round that placed nothing can't be followed by a better one, so this is what ends the
        // loop when a parent never turns up.
        if (later.size() == waiting.size()) {
            // Parents outside the import, or a loop: these go to the top.
            for (auto* folder : later) {
                if (auto done = place(*folder, top, true); !done) return done;
            }
            break;
        }
        waiting = std::move(later);
    }
    for (auto& call : imported.calls) {
        // Calls without a folder, or with a key that wasn't placed, go to the top: the chosen or
        // new folder, or the collection's root if there is none.
        std::optional<std::string> folder = top;
        if (call.folder) {
            if (auto it = placed.find(*call.folder); it != placed.end()) folder = it->second;
        }
        // Taken afresh for each call and held through save_call, so its secrets are never seen
        // without the call that uses them.
        std::lock_guard moving(state.secrets.moving);
        auto auth = calls::keep_credentials_apart(state.secrets, site, call.name, std::move(call.request.auth));
        if (!auth) return std::unexpected(EngineError::other(auth.error().message()));
        // The auth must hold references before the request is moved into the store, and the same
        // goes for the headers below.
        call.request.auth = std::move(*auth);
        if (auto kept = keep_header_credentials_apart(state.secrets, site, call.name, call.request.headers); !kept) {
            return std::unexpected(EngineError::other(kept.error().message()));
        }
        auto saved = calls::save_call(state.store, site, folder, call.name, std::move(call.request));
        if (!saved) return std::unexpected(from_calls(saved.error()));
    }
    std::set<std::string> names;
    // Read again from the store, so the names are those the site has at this point.
    for (const auto& environment : calls::collect_site_calls(state.store, site).environments) names.insert(environment.name);
    for (auto& environment : imported.environments) {
        std::string name = environment.name;
        // Numbers start at 2: if the site has "Staging" and "Staging 2", an imported "Staging"
        // becomes "Staging 3".
        for (int n = 2; names.contains(name); ++n) name = fmt::format("{} {}", environment.name, n);
        api::calls::EnvironmentBody body;
        body.name = name;
        body.vars.emplace();
        for (auto& var : environment.vars) {
            // A secret without a value stays unset rather than stored empty.
            std::optional<std::string> value;
            // A plain variable keeps its empty value, since empty can be meant there.
            if (!var.secret || !var.value.empty()) value = std::move(var.value);
            body.vars->push_back({std::move(var.name), std::move(value), var.secret});
        }
        auto added = calls::add_call_environment(engine, site, std::move(body));
        if (!added) return std::unexpected(std::move(added.error()));
    }
    return {};
}

} // namespace wyvel::call_import
