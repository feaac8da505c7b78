#include "core/calls/calls_state.hpp"

#include "core/base/log.hpp"
#include "core/calls/call_credentials.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/store/store_handle.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::calls {

Owned<CallsState> make_state() { return Owned<CallsState>::make(); }

CallsState& calls_state(engine::Engine& engine) { return *engine.calls; }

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
    if (engine.store) handle = *engine.store;
    load_calls(state.store, std::move(handle));
    if (auto kept = load_call_secrets(state.secrets, engine.data_dir)) {
        engine::NotificationInput notice;
        notice.key = "store:call-secrets";
        notice.text = fmt::format("The secret values of your calls' environments couldn't be read and were reset. The "
                                  "old file is kept at {}. Set them again in Calls › Environments.",
                                  kept->string());
        notice.lamp = engine::NotificationLamp::warn;
        engine::raise_notification(engine, std::move(notice));
    }
    move_stored_credentials(state);
}

} // namespace wyvel::calls
