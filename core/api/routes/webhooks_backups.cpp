// Routes of webhooks and backups; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_webhook_backup_routes(Router&) {}

} // namespace wyvel::api
