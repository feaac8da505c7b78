// Routes of AI and voice; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_ai_voice_routes(Router&) {}

} // namespace wyvel::api
