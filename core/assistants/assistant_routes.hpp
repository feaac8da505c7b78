#pragma once
// GET /v1/assistants and POST /v1/assistants/{id}/add.

#include "core/api/router.hpp"

namespace wyvel::assistants {

void add_routes(api::Router& router);

} // namespace wyvel::assistants
