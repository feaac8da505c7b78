#pragma once
// The webhook routes: definitions, run state, sends, retention and single deliveries.

#include "core/api/router.hpp"

namespace wyvel::webhooks {

void add_routes(api::Router& router);

} // namespace wyvel::webhooks
