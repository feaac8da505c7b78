#pragma once
// The model's routes on a site's changes: review of one file, its cancel, Explain and its stop.

#include "core/api/router.hpp"

namespace wyvel::chat {

void add_assist_routes(api::Router& router);

} // namespace wyvel::chat
