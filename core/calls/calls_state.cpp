#include "core/calls/calls_state.hpp"

#include "core/base/log.hpp"
#include "core/api/event.hpp"
#include "core/calls/calls_of.hpp"
#include "core/calls/sending/call_credentials.hpp"
#include "core/config/secret_records.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/store/store_handle.hpp"


#include <set>

namespace wyvel::calls {

std::shared_ptr<CallsState> make_state() { return std::make_shared<CallsState>(); }

CallsState& calls_state(engine::Engine& engine) { return *calls_of(engine); }

namespace {

// Rows saved while typed credentials still stayed in the collection: the values go to the secrets
// file first, and only once that is written do the rows lose them.
void move_stored_credentials(CallsState& state) {
    std::set<std::string> sites;
    {
        std::lock_guard lock(state.store.lock);
        for (const auto& [_, call] : state.store.calls) sites.insert(call.site);
        for (const auto& [_, folder] : state.store.folders) sites.insert(folder.site);
    }
    for (const auto& site : sites) {
        const auto before = collect_site_calls(state.store, site);
        auto after = before;
        auto moved = keep_collection_credentials_apart(state.secrets, after);
        if (!moved) {
            log::warn("wyveld", "couldn't move stored call credentials",
                      {{"site", site}, {"error", moved.error().message()}});
            continue;
        }
        if (!*moved) continue;
        for (std::size_t i = 0; i < after.calls.size(); ++i) {
            if (after.calls[i].request.auth == before.calls[i].request.auth) continue;
            api::calls::CallChange change;
            change.request = after.calls[i].request;
            if (auto updated = update_call(state.store, after.calls[i].id, std::move(change)); !updated) {
                log::warn("wyveld", "couldn't rewrite a call without its credentials",
                          {{"call", after.calls[i].id}, {"error", calls_error_text(updated.error())}});
            }
        }
        for (std::size_t i = 0; i < after.folders.size(); ++i) {
            if (after.folders[i].auth == before.folders[i].auth) continue;
            api::calls::FolderChange change;
            change.auth = after.folders[i].auth;
            if (auto updated = update_call_folder(state.store, after.folders[i].id, std::move(change)); !updated) {
                log::warn("wyveld", "couldn't rewrite a call folder without its credentials",
                          {{"folder", after.folders[i].id}, {"error", calls_error_text(updated.error())}});
            }
        }
    }
}

} // namespace

void load_calls_state(engine::Engine& engine) {
    CallsState& state = calls_state(engine);
    std::optional<store::StoreHandle> handle;
    if (store_of(engine)) handle = *store_of(engine);
    load_calls(state.store, std::move(handle));
    if (auto kept = load_call_secrets(state.secrets, data_dir_of(engine))) {
        engine::raise_notification(engine, engine::notify_secrets_reset(std::string(config::call_secrets_notice),
                                                                        config::call_secrets_reset_text(*kept)));
    }
    move_stored_credentials(state);
}

void move_site_calls(engine::Engine& engine, const std::string& from, const std::string& to) {
    CallsState& state = calls_state(engine);
    rename_site_calls(state.store, from, to);
    move_site_secrets(state.secrets, from, to);
    // Cookies and sign-ins were the old address's.
    forget_site_cookies(state.cookies, from);
    {
        std::lock_guard lock(state.signed_in_lock);
        state.signed_in.erase(from);
    }
    {
        std::lock_guard lock(state.recent_lock);
        if (auto it = state.recent.find(from); it != state.recent.end()) {
            auto queue = std::move(it->second);
            state.recent.erase(it);
            for (auto& send : queue) send.site = to;
            state.recent[to] = std::move(queue);
        }
    }
    {
        std::lock_guard lock(state.captured_lock);
        if (auto it = state.captured.find(from); it != state.captured.end()) {
            auto kept = std::move(it->second);
            state.captured.erase(it);
            state.captured[to] = std::move(kept);
        }
    }
    {
        std::lock_guard lock(state.projects.lock);
        if (auto it = state.projects.sites.find(from); it != state.projects.sites.end()) {
            auto kept = std::move(it->second);
            state.projects.sites.erase(it);
            state.projects.sites[to] = std::move(kept);
        }
    }
    {
        std::lock_guard lock(state.oauth.lock);
        for (auto& [_, pending] : state.oauth.by_state) {
            if (pending.site == from) pending.site = to;
        }
    }
    events_of(engine)->send(api::CallsEvent{to});
}

void drop_site_calls(engine::Engine& engine, const std::string& name) {
    CallsState& state = calls_state(engine);
    forget_site_calls(state.store, name);
    forget_site_secrets(state.secrets, name);
    forget_site_cookies(state.cookies, name);
    {
        std::lock_guard lock(state.signed_in_lock);
        state.signed_in.erase(name);
    }
    {
        std::lock_guard lock(state.recent_lock);
        state.recent.erase(name);
    }
    {
        std::lock_guard lock(state.captured_lock);
        state.captured.erase(name);
    }
    {
        std::lock_guard lock(state.projects.lock);
        state.projects.sites.erase(name);
    }
    {
        std::lock_guard lock(state.oauth.lock);
        std::erase_if(state.oauth.by_state, [&](const auto& item) { return item.second.site == name; });
    }
}

} // namespace wyvel::calls
