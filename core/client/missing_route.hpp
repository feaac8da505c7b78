#pragma once
// What an answer the router gives for a path it has no route for means to the user.

#include "core/client/client_error.hpp"

#include <string>
#include <string_view>

namespace wyvel::client {

// api_error_from_body, except that an empty 404 for `target` (path and query) becomes
// missing_route_text: the router's own answer for a path it has no route for.
ClientError answer_error(unsigned status, std::string_view body, std::string_view target);

// A sentence naming the feature whose route `target` is missing, and what to do.
std::string missing_route_text(std::string_view target);

} // namespace wyvel::client
