#pragma once
// `wyvel task`: one site's task list, shared with AI agents.

#include "cli/command_context.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_task_command(Record command, CommandContext context);

// The "now" task lines compare claim ends with, in milliseconds since 1970; a clock that reads
// earlier can't time a claim, and the refusal is the sentence to show.
std::expected<std::uint64_t, std::string> task_clock_ms(std::chrono::system_clock::time_point at);

// The `--by` of add, note, status, done and claim: "you" unless an agent names itself, and an
// agent must when CLAUDECODE is "1". A refusal is the sentence to show.
std::expected<std::string, std::string> resolve_task_by(const std::optional<std::string>& by);
// The `--by` of block, release and review: always an agent's own name.
std::expected<std::string, std::string> check_task_name_arg(const std::optional<std::string>& by);

} // namespace wyvel::cli
