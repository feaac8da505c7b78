#pragma once
// `wyvel project`: what a site's wyvel.toml sets and where each setting comes from; applying the
// file and trusting the folder, both asked about first.

#include "cli/command_context.hpp"
#include "core/api/records/project_records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_project_command(Record command, CommandContext context);

// The project answer with the site's folder, docroot and secure added, shown as lines.
std::string print_project_view(const nlohmann::json& project, const std::optional<std::string>& php,
                               const std::optional<std::string>& node);
// "PHP 8.4", "HTTPS on", "document root public", "APP_ENV=local", "process queue: php artisan queue:work".
std::string format_setting_value(std::string_view key, std::string_view value);
// "PHP 8.3 with wyvel.toml's PHP 8.4" for one entry of `replaces`.
std::string describe_replacement(const nlohmann::json& entry);
// What the apply answer did, one line each.
std::string print_apply_result(const project::ApplyReport& report);

} // namespace wyvel::cli
