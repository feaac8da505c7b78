#pragma once
// The model's routes on a site's changes: review of one file and its cancel.

#include "core/api/router.hpp"

namespace wyvel::chat {

void add_assist_routes(api::Router& router);

} // namespace wyvel::chat
