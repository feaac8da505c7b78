#pragma once
// POST /v1/sites/{name}/calls/import: previews or adds calls brought from another tool's text, a
// folder on disk or an address.

#include "core/api/router.hpp"

namespace wyvel::call_import {

void add_routes(api::Router& router);

} // namespace wyvel::call_import
