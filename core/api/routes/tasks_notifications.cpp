// Routes of tasks and notifications; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_task_notification_routes(Router&) {}

} // namespace wyvel::api
