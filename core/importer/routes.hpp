#pragma once
// Routes of the import from other tools and of database dumps.

#include "core/api/router.hpp"

namespace wyvel::importer {

void add_routes(api::Router& router);

} // namespace wyvel::importer
