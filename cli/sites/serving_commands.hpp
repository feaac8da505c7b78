#pragma once
// How one site is served: run, octane, docroot, proxy and init.

#include "cli/command_context.hpp"
#include "core/base/result.hpp"

#include <cstdint>
#include <string_view>

namespace wyvel::cli {

asio::awaitable<CommandResult> set_site_command(Record command, CommandContext context);
asio::awaitable<CommandResult> set_octane(Record command, CommandContext context);
asio::awaitable<CommandResult> set_docroot(Record command, CommandContext context);
asio::awaitable<CommandResult> set_proxy(Record command, CommandContext context);
asio::awaitable<CommandResult> init_project_file(Record command, CommandContext context);

// A port, "host:port" or a URL of an app on this computer, as the port to send requests to.
Result<std::uint16_t> parse_proxy_target(std::string_view target);

} // namespace wyvel::cli
