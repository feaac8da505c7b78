#pragma once
// `wyvel pair`: a Rova call driven from the terminal; the call itself runs in the app.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace wyvel::cli {

// How a starting call is waited for: about 95 seconds in all.
inline constexpr std::chrono::milliseconds pair_poll_interval{500};
inline constexpr int pair_start_polls = 190;

asio::awaitable<CommandResult> run_pair_command(Record command, CommandContext context);

// The call, who is waiting and who is in; `pair` is the state's view of the call.
std::string pair_status_text(const nlohmann::json& pair);

} // namespace wyvel::cli
