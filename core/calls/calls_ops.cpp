#include "core/calls/calls_ops.hpp"

#include "core/api/event.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/sending/call_credentials.hpp"
#include "core/calls/sending/call_send.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/site_routes.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"

#include <filesystem>

namespace wyvel::calls {
namespace {

using engine::EngineError;
using engine::EngineResult;

EngineError calls_error(const CallsError& error) { return EngineError::invalid(calls_error_text(error)); }

void announce(engine::Engine& engine, const std::string& site) {
    CallsState& state = calls_state(engine);
    // Without its tables this run may not know every call, so nothing is forgotten then.
    if (state.store.store) {
        std::lock_guard moving(state.secrets.moving);
        forget_unused_call_secrets(state.secrets, collect_site_calls(state.store, site));
    }
    sync_calls_project(engine, site);
    events_of(engine)->send(api::CallsEvent{site});
}

std::optional<sites::Site> find_site(const engine::Engine& engine, std::string_view name) {
    auto sites = sites::sites_snapshot(engine);
    if (!sites) return std::nullopt;
    for (const auto& site : *sites) {
        if (site.name == name) return site;
    }
    return std::nullopt;
}

// The first change of a run is made on what the site's project folder holds: were it made on the
// store first, the folder's first read would put its own version over the change.
void load_project_of(engine::Engine& engine, const std::optional<std::string>& site) {
    if (site) ensure_calls_project(engine, *site);
}

// The site of a record a lookup found, if it did.
template <class Found>
std::optional<std::string> site_of(const Found& found) {
    return found ? std::optional(found->site) : std::nullopt;
}

EnvironmentView view_of(CallsState& state, const CallEnvironment& env) {
    return {env.id, env.site, env.name, env.vars, secret_hints(state.secrets, env)};
}

// Names trimmed, blank ones dropped, secret values kept out of the stored list.
std::vector<EnvVar> stored_vars(const std::vector<api::calls::EnvVarInput>& vars) {
    std::vector<EnvVar> out;
    for (const auto& var : vars) {
        auto name = trim_unicode_space(var.name);
        if (name.empty()) continue;
        out.push_back({std::string(name), var.secret ? std::string() : var.value.value_or(""), var.secret});
    }
    return out;
}

std::vector<api::calls::EnvVarInput> trimmed_inputs(std::vector<api::calls::EnvVarInput> vars) {
    for (auto& var : vars) var.name = std::string(trim_unicode_space(var.name));
    return vars;
}

} // namespace

EngineResult<CallsView> site_calls_view(engine::Engine& engine, const std::string& name) {
    auto site = find_site(engine, name);
    if (!site) return std::unexpected(EngineError::no_site(name));
    CallsState& state = calls_state(engine);
    ensure_calls_project(engine, name);
    auto collection = collect_site_calls(state.store, name);
    CallsView view;
    {
        std::lock_guard lock(state.projects.lock);
        if (auto it = state.projects.sites.find(name); it != state.projects.sites.end()) {
            view.project_folder = it->second.text;
            view.project_changed = it->second.conflicts;
            view.project_error = it->second.error;
        }
    }
    view.site = name;
    view.folders = std::move(collection.folders);
    view.calls = std::move(collection.calls);
    for (const auto& env : collection.environments) view.environments.push_back(view_of(state, env));
    view.site_url = site_base_address(engine, *site);
    if (proxy_of(engine)) {
        if (auto host = proxy::share_host_for_site(*proxy_of(engine), name))
            view.share_url = "https://" + *host;
    }
    view.other_hosts = site->settings->calls_other_hosts;
    {
        std::lock_guard lock(state.signed_in_lock);
        if (auto it = state.signed_in.find(name); it != state.signed_in.end()) view.signed_in = it->second;
    }
    view.tokens = token_infos(state.secrets, name);
    view.cookies = site_cookies(state.cookies, name).size();
    view.routes_from = route_framework(*site);
    {
        std::lock_guard lock(state.captured_lock);
        if (auto it = state.captured.find(name); it != state.captured.end()) {
            view.captured.assign(it->second.begin(), it->second.end());
        }
    }
    return view;
}

EngineResult<CallView> add_call(engine::Engine& engine, const std::string& site, api::calls::CallBody body) {
    ensure_calls_project(engine, site);
    if (!find_site(engine, site)) return std::unexpected(EngineError::no_site(site));
    CallsState& state = calls_state(engine);
    CallsResult<CallView> saved;
    {
        std::lock_guard moving(state.secrets.moving);
        auto auth = keep_credentials_apart(state.secrets, site, body.name, std::move(body.request.auth));
        if (!auth) return std::unexpected(EngineError::other(auth.error().message()));
        body.request.auth = std::move(*auth);
        saved = save_call(state.store, site, std::move(body.folder), body.name, std::move(body.request));
    }
    if (!saved) return std::unexpected(calls_error(saved.error()));
    announce(engine, site);
    return std::move(*saved);
}

EngineResult<CallView> change_call(engine::Engine& engine, const std::string& id, api::calls::CallChange change) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(lookup_call(state.store, id)));
    CallsResult<CallView> changed;
    {
        std::lock_guard moving(state.secrets.moving);
        if (change.request) {
            auto current = lookup_call(state.store, id);
            if (!current) return std::unexpected(calls_error(current.error()));
            auto auth = keep_credentials_apart(state.secrets, current->site, change.name.value_or(current->name),
                                               std::move(change.request->auth), &current->request.auth);
            if (!auth) return std::unexpected(EngineError::other(auth.error().message()));
            change.request->auth = std::move(*auth);
        }
        changed = update_call(state.store, id, std::move(change));
    }
    if (!changed) return std::unexpected(calls_error(changed.error()));
    announce(engine, changed->site);
    return std::move(*changed);
}

EngineResult<void> delete_call(engine::Engine& engine, const std::string& id) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(lookup_call(state.store, id)));
    auto removed = remove_call(state.store, id);
    if (!removed) return std::unexpected(calls_error(removed.error()));
    {
        // Its sends would otherwise open a call that is gone.
        std::lock_guard lock(state.recent_lock);
        if (auto it = state.recent.find(removed->site); it != state.recent.end()) {
            std::erase_if(it->second, [&](const CallSend& send) { return send.call == id; });
        }
    }
    announce(engine, removed->site);
    return {};
}

EngineResult<CallFolder> add_call_folder(engine::Engine& engine, const std::string& site, api::calls::FolderBody body) {
    ensure_calls_project(engine, site);
    if (!find_site(engine, site)) return std::unexpected(EngineError::no_site(site));
    auto saved = save_call_folder(calls_state(engine).store, site, body.name, std::move(body.parent));
    if (!saved) return std::unexpected(calls_error(saved.error()));
    announce(engine, site);
    return std::move(*saved);
}

EngineResult<CallFolder> change_call_folder(engine::Engine& engine, const std::string& id,
                                            api::calls::FolderChange change) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(find_call_folder(state.store, id)));
    CallsResult<CallFolder> changed;
    {
        std::lock_guard moving(state.secrets.moving);
        if (change.auth) {
            auto current = find_call_folder(state.store, id);
            if (!current) return std::unexpected(calls_error(current.error()));
            auto auth = keep_credentials_apart(state.secrets, current->site, change.name.value_or(current->name),
                                               std::move(*change.auth), &current->auth);
            if (!auth) return std::unexpected(EngineError::other(auth.error().message()));
            change.auth = std::move(*auth);
        }
        changed = update_call_folder(state.store, id, std::move(change));
    }
    if (!changed) return std::unexpected(calls_error(changed.error()));
    announce(engine, changed->site);
    return std::move(*changed);
}

EngineResult<void> delete_call_folder(engine::Engine& engine, const std::string& id) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(find_call_folder(state.store, id)));
    auto folder = find_call_folder(state.store, id);
    if (!folder) return std::unexpected(calls_error(folder.error()));
    auto removed = remove_call_folder(state.store, id);
    if (!removed) return std::unexpected(calls_error(removed.error()));
    announce(engine, folder->site);
    return {};
}

EngineResult<EnvironmentView> add_call_environment(engine::Engine& engine, const std::string& site,
                                                   api::calls::EnvironmentBody body) {
    ensure_calls_project(engine, site);
    if (!find_site(engine, site)) return std::unexpected(EngineError::no_site(site));
    CallsState& state = calls_state(engine);
    auto inputs = trimmed_inputs(body.vars.value_or(std::vector<api::calls::EnvVarInput>{}));
    auto saved = save_call_environment(state.store, site, body.name.value_or("Local"), stored_vars(inputs));
    if (!saved) return std::unexpected(calls_error(saved.error()));
    if (auto secrets = save_environment_secrets(state.secrets, site, saved->id, inputs); !secrets) {
        return std::unexpected(EngineError::other(secrets.error().message()));
    }
    announce(engine, site);
    return view_of(state, *saved);
}

EngineResult<EnvironmentView> change_call_environment(engine::Engine& engine, const std::string& id,
                                                      api::calls::EnvironmentBody body) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(find_call_environment(state.store, id)));
    std::optional<std::vector<api::calls::EnvVarInput>> inputs;
    if (body.vars) inputs = trimmed_inputs(std::move(*body.vars));
    std::optional<std::vector<EnvVar>> vars;
    if (inputs) vars = stored_vars(*inputs);
    auto changed = update_call_environment(state.store, id, std::move(body.name), std::move(vars));
    if (!changed) return std::unexpected(calls_error(changed.error()));
    if (inputs) {
        if (auto secrets = save_environment_secrets(state.secrets, changed->site, changed->id, *inputs); !secrets) {
            return std::unexpected(EngineError::other(secrets.error().message()));
        }
    }
    announce(engine, changed->site);
    return view_of(state, *changed);
}

EngineResult<void> delete_call_environment(engine::Engine& engine, const std::string& id) {
    CallsState& state = calls_state(engine);
    load_project_of(engine, site_of(find_call_environment(state.store, id)));
    auto removed = remove_call_environment(state.store, id);
    if (!removed) return std::unexpected(calls_error(removed.error()));
    if (auto secrets = forget_environment_secrets(state.secrets, removed->site, removed->id); !secrets) {
        return std::unexpected(EngineError::other(secrets.error().message()));
    }
    announce(engine, removed->site);
    return {};
}

EngineResult<CallExample> keep_send_as_example(engine::Engine& engine, const std::string& call, std::uint64_t send_id) {
    CallsState& state = calls_state(engine);
    auto send = find_call_send(engine, send_id);
    if (!send) return std::unexpected(EngineError::invalid("That send is gone from History."));
    const auto* response = std::get_if<ResponseOutcome>(&send->outcome);
    if (!response) return std::unexpected(EngineError::invalid("Only an answer can be kept as an example."));
    // Any recorded answer may serve as any call's example, another site's too: the user picked it.
    auto body = response->body.text ? *response->body.text : response->whole_text.value_or("");
    CallExample example{0, response->status, response->headers, std::move(body),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0))};
    auto kept = add_call_example(state.store, call, std::move(example));
    if (!kept) return std::unexpected(calls_error(kept.error()));
    events_of(engine)->send(api::CallsEvent{send->site});
    return std::move(*kept);
}

EngineResult<void> set_calls_other_hosts(engine::Engine& engine, const std::string& site, bool enabled) {
    if (auto found = sites::site_by_name(engine, site); !found) return std::unexpected(std::move(found.error()));
    auto saved = engine::change_settings(
        engine, [&](config::Config& config) { config::site_settings_entry(config, site).calls_other_hosts = enabled; });
    if (!saved) return std::unexpected(std::move(saved.error()));
    sites::refresh_sites(engine);
    events_of(engine)->send(api::CallsEvent{site});
    return {};
}

void forget_captured_values(engine::Engine& engine, const std::string& site) {
    CallsState& state = calls_state(engine);
    {
        std::lock_guard lock(state.captured_lock);
        state.captured.erase(site);
    }
    announce(engine, site);
}

void forget_call_cookies(engine::Engine& engine, const std::string& site) {
    CallsState& state = calls_state(engine);
    forget_site_cookies(state.cookies, site);
    {
        std::lock_guard lock(state.signed_in_lock);
        state.signed_in.erase(site);
    }
    announce(engine, site);
}

EngineResult<void> forget_oauth_token(engine::Engine& engine, const std::string& site, const std::string& owner) {
    if (auto forgotten = forget_call_token(calls_state(engine).secrets, site, owner); !forgotten) {
        return std::unexpected(EngineError::other(forgotten.error().message()));
    }
    announce(engine, site);
    return {};
}

} // namespace wyvel::calls
