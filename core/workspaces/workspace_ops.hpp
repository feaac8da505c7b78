#pragma once
// The engine operations behind the workspace routes: each request checks what it can at once,
// then starts its job (add, merge or remove) on the executor given and answers; the job reports
// through the jobs table. The requests block: routes run them on the blocking pool.

#include "core/api/bodies/workspace_bodies.hpp"
#include "core/api/records/workspace_records.hpp"
#include "core/changes/operations.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::config {
struct Config;
struct Workspace;
}

namespace wyvel::workspaces {

template <class T>
using Outcome = std::expected<T, changes::Failure>;

Outcome<api::WorkspaceView> start_workspace_add(std::shared_ptr<engine::Engine> engine, const std::string& site,
                                                api::AddWorkspace request, boost::asio::any_io_executor executor);

struct MergeRequest {
    bool push = false;
    bool remove = false;
    changes::HookChoice hooks;
    std::optional<std::string> ssh_auth_sock;
};
Outcome<void> start_workspace_merge(std::shared_ptr<engine::Engine> engine, const std::string& name,
                                    MergeRequest request, boost::asio::any_io_executor executor);

// `take_over`: the kind of a running job of that name the removal replaces, keeping its log.
Outcome<void> start_workspace_removal(std::shared_ptr<engine::Engine> engine, const std::string& name, bool force,
                                      boost::asio::any_io_executor executor,
                                      std::optional<std::string> take_over = std::nullopt);

Outcome<api::WorkspaceRemoval> build_removal_preview(engine::Engine& engine, const std::string& name);
Outcome<api::WorkspacesView> workspaces_view(engine::Engine& engine, const std::string& site);

// A copy of the entry of that name, or NotFound.
Outcome<config::Workspace> find_workspace_entry(const engine::Engine& engine, const std::string& name);

// The view of one entry; `git` given, its commits ahead of its base and its changed files too.
// `config` is one copy of the settings, for the address and the workspace site's own variables.
api::WorkspaceView workspace_view(const config::Workspace& workspace, const config::Config& config,
                                  const std::optional<std::filesystem::path>& git);

} // namespace wyvel::workspaces
