#include "cli/dispatch.hpp"

#include "cli/env_command.hpp"
#include "cli/local_tools.hpp"
#include "cli/logs_command.hpp"
#include "cli/process_commands.hpp"
#include "cli/requests_command.hpp"
#include "cli/runtime_commands.hpp"
#include "cli/serving_commands.hpp"
#include "cli/share_commands.hpp"
#include "cli/site_actions.hpp"
#include "cli/site_commands.hpp"
#include "cli/site_names.hpp"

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
    {"project", nullptr},
    {"env", list_site_env},
    {"webhook", nullptr},
    {"pair", nullptr},
    {"backup", nullptr},
    {"task", nullptr},
    {"scratchpad", nullptr},
    {"call", nullptr},
    {"monitor", nullptr},
    {"runtime", run_runtime_command},
    {"ai", nullptr},
    {"meetings", nullptr},
    {"notes", nullptr},
    {"workspace", nullptr},
    {"import", nullptr},
    {"changes", nullptr},
    {"db", nullptr},
    {"service", nullptr},
    {"mail", nullptr},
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
