#pragma once
// The changes routes: status, diff and patch; stage, unstage, discard (plan and confirmed),
// commit, push, trust and cancel; and the pull-request status.

namespace wyvel::api {
class Router;
}

namespace wyvel::changes {

void add_routes(api::Router& router);

} // namespace wyvel::changes
