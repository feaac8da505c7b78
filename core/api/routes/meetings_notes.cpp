// Routes of meetings and notes; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_meeting_note_routes(Router&) {}

} // namespace wyvel::api
