#pragma once
// The route table: every method and path of the API, one registration function per subsystem.

#include "core/api/router.hpp"

namespace wyvel::api {

// Builds the one router over the engine; no I/O, cannot fail.
Router build_router(std::shared_ptr<engine::Engine> engine);

void add_system_routes(Router& router);
void add_site_routes(Router& router);
void add_site_settings_routes(Router& router);
void add_project_routes(Router& router);
void add_service_routes(Router& router);
void add_monitor_routes(Router& router);
void add_call_routes(Router& router);
void add_webhook_backup_routes(Router& router);
void add_changes_routes(Router& router);
void add_review_workspace_routes(Router& router);
void add_terminal_scratchpad_routes(Router& router);
void add_ai_voice_routes(Router& router);
void add_task_notification_routes(Router& router);
void add_meeting_note_routes(Router& router);
void add_pair_routes(Router& router);

} // namespace wyvel::api
