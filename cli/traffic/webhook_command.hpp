#pragma once
// `wyvel webhook`: the daemon's webhooks, their tunnels and their deliveries. Answers are read as
// plain JSON: the command picks the members it prints and tolerates missing ones.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_webhook_command(Record command, CommandContext context);

// One line per webhook: name, state, address and where it sends.
std::string webhook_table(const nlohmann::json& webhooks);
// One delivery: id, event, signature verdict, outcome, duration and the attempt after the first.
std::string delivery_line(const nlohmann::json& delivery);

} // namespace wyvel::cli
