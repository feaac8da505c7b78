#pragma once
// `wyvel requests`: the requests the site proxy served lately.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::cli {

asio::awaitable<CommandResult> list_requests(Record command, CommandContext context);

// One listed request as one line: method, status, address, duration, site and the tunnel mark.
std::string request_line(const nlohmann::json& request);

} // namespace wyvel::cli
