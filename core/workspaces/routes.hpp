#pragma once
// The branch-workspace routes: a site's workspaces and adding one; merging, removing (and what a
// removal takes), stopping and dismissing a workspace's job.

namespace wyvel::api {
class Router;
}

namespace wyvel::workspaces {

void add_routes(api::Router& router);

} // namespace wyvel::workspaces
