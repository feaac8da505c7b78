#include "core/api/routes.hpp"

namespace wyvel::api {

Router build_router(std::shared_ptr<engine::Engine> engine) {
    Router router(std::move(engine));
    add_system_routes(router);
    add_site_routes(router);
    add_site_settings_routes(router);
    add_project_routes(router);
    add_service_routes(router);
    add_monitor_routes(router);
    add_call_routes(router);
    add_webhook_backup_routes(router);
    add_changes_routes(router);
    add_review_workspace_routes(router);
    add_terminal_scratchpad_routes(router);
    add_ai_voice_routes(router);
    add_task_notification_routes(router);
    add_meeting_note_routes(router);
    add_pair_routes(router);
    return router;
}

} // namespace wyvel::api
