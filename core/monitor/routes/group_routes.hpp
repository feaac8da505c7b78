#pragma once
// The monitor's group routes: lists of groups, one group, an exception's occurrences and the
// overview of every site.

#include "core/api/router.hpp"

namespace wyvel::monitor {

void add_group_routes(api::Router& router);

} // namespace wyvel::monitor
