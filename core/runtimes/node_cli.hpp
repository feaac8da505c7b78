#pragma once
// POST /v1/node/cli: which node, PATH folders and variables the command-line client runs Node
// with in a folder, installing the folder's Node line first when it is missing.

namespace wyvel::api {
class Router;
}

namespace wyvel::runtimes {

void add_node_cli_route(api::Router& router);

} // namespace wyvel::runtimes
