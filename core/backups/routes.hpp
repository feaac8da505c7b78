#pragma once
// What databases and backups add to the API.

#include "core/api/router.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::backups {

void add_routes(api::Router& router);

} // namespace wyvel::backups
