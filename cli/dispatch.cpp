#include "cli/dispatch.hpp"

#include "cli/work/ai_command.hpp"
#include "cli/sites/backup_command.hpp"
#include "cli/work/changes_command.hpp"
#include "cli/work/workspace_command.hpp"
#include "cli/sites/db_command.hpp"
#include "cli/sites/env_command.hpp"
#include "cli/sites/import_command.hpp"
#include "cli/traffic/local_tools.hpp"
#include "cli/sites/logs_command.hpp"
#include "cli/traffic/mail_command.hpp"
#include "cli/traffic/monitor_command.hpp"
#include "cli/work/meetings_command.hpp"
#include "cli/work/notes_command.hpp"
#include "cli/work/pair_command.hpp"
#include "cli/sites/process_commands.hpp"
#include "cli/sites/project_command.hpp"
#include "cli/traffic/requests_command.hpp"
#include "cli/sites/runtime_commands.hpp"
#include "cli/work/scratchpad_command.hpp"
#include "cli/sites/service_command.hpp"
#include "cli/sites/serving_commands.hpp"
#include "cli/sites/share_commands.hpp"
#include "cli/sites/site_actions.hpp"
#include "cli/sites/site_commands.hpp"
#include "cli/sites/site_names.hpp"
#include "cli/work/task_command.hpp"
#include "cli/traffic/webhook_command.hpp"
#include "cli/traffic/call_command.hpp"

#include <fmt/format.h>

#include <string_view>

namespace wyvel::cli {
namespace {

asio::awaitable<CommandResult> nothing_to_do(Record, CommandContext) { co_return 0; }

struct CommandRow {
    std::string_view name;
    CommandHandler handler;  // null: not part of this build
};

// In the commands' declaration order.
constexpr CommandRow command_rows[] = {
    {"sites", show_sites},
    {"status", show_status},
    {"park", park_folder},
    {"forget", forget_folder},
    {"link", link_folder},
    {"unlink", unlink_site},
    {"rename", run_rename_command},
    {"alias", manage_aliases},
    {"secure", secure_sites},
    {"unsecure", unsecure_sites},
    {"use", use_php_version},
    {"isolate", isolate_site},
    {"unisolate", unisolate_site},
    {"run", set_site_command},
    {"start", start_sites},
    {"stop", stop_sites},
    {"share", share_site},
    {"unshare", unshare_site},
    {"open", open_site},
    {"requests", list_requests},
    {"logs", show_logs},
    {"ca", print_ca},
    {"php", run_php_command},
    {"composer", run_composer_command},
    {"node", run_node_command},
    {"npm", run_npm_command},
    {"npx", run_npx_command},
    {"mcp", nothing_to_do},
    {"process", manage_processes},
    {"octane", set_octane},
    {"docroot", set_docroot},
    {"proxy", set_proxy},
    {"init", init_project_file},
    {"project", run_project_command},
    {"env", list_site_env},
    {"webhook", run_webhook_command},
    {"pair", run_pair_command},
    {"backup", run_backup_command},
    {"task", run_task_command},
    {"scratchpad", run_scratchpad_command},
    {"call", run_call_command},
    {"monitor", run_monitor_command},
    {"runtime", run_runtime_command},
    {"ai", run_ai_command},
    {"meetings", run_meetings_command},
    {"notes", run_notes_command},
    {"workspace", run_workspace_command},
    {"import", run_import_command},
    {"changes", run_changes_command},
    {"db", run_db_command},
    {"service", run_service_command},
    {"mail", run_mail_command},
    {"docs", nothing_to_do},
};

} // namespace

asio::awaitable<CommandResult> dispatch_command(Record command, CommandContext context) {
    for (const auto& row : command_rows) {
        if (row.name != command.name) continue;
        if (!row.handler)
            co_return command_error(fmt::format("`wyvel {}` isn't part of this build of wyvel yet.", command.name));
        co_return co_await row.handler(std::move(command), std::move(context));
    }
    co_return command_error(fmt::format("wyvel has no command called {}.", command.name));
}

} // namespace wyvel::cli
