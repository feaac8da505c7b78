#pragma once
// The engine's operations on a site's calls, folders and environments: each checks the site,
// changes the collection, saves the secrets it carries and announces the change. All of them
// block (the secrets file): the routes run them on the blocking pool.

#include "core/calls/call_records.hpp"
#include "core/calls/calls_store.hpp"
#include "core/engine/engine_error.hpp"

#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

engine::EngineResult<CallsView> site_calls_view(engine::Engine& engine, const std::string& site);

engine::EngineResult<CallView> add_call(engine::Engine& engine, const std::string& site, api::calls::CallBody body);
engine::EngineResult<CallView> change_call(engine::Engine& engine, const std::string& id, api::calls::CallChange change);
engine::EngineResult<void> delete_call(engine::Engine& engine, const std::string& id);

engine::EngineResult<CallFolder> add_call_folder(engine::Engine& engine, const std::string& site,
                                                 api::calls::FolderBody body);
engine::EngineResult<CallFolder> change_call_folder(engine::Engine& engine, const std::string& id,
                                                    api::calls::FolderChange change);
engine::EngineResult<void> delete_call_folder(engine::Engine& engine, const std::string& id);

engine::EngineResult<EnvironmentView> add_call_environment(engine::Engine& engine, const std::string& site,
                                                           api::calls::EnvironmentBody body);
engine::EngineResult<EnvironmentView> change_call_environment(engine::Engine& engine, const std::string& id,
                                                              api::calls::EnvironmentBody body);
engine::EngineResult<void> delete_call_environment(engine::Engine& engine, const std::string& id);

// Keeps a recorded send's answer as an example of its call, which must be of the send's site.
engine::EngineResult<CallExample> keep_send_as_example(engine::Engine& engine, const std::string& call, std::uint64_t send);

// Lets sends by AI tools reach hosts other than the site and its share address, or stops that.
engine::EngineResult<void> set_calls_other_hosts(engine::Engine& engine, const std::string& site, bool enabled);

void forget_captured_values(engine::Engine& engine, const std::string& site);
void forget_call_cookies(engine::Engine& engine, const std::string& site);
engine::EngineResult<void> forget_oauth_token(engine::Engine& engine, const std::string& site, const std::string& owner);

} // namespace wyvel::calls
