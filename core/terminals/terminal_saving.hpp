#pragma once
// Terminals between runs: their records in the main store's `terminals` table (terminals.json
// while the daemon runs without its store) and their output in terminals/<id>.out.

#include "core/store/store_handle.hpp"
#include "core/terminals/terminal_registry.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace wyvel::terminals {

// The registry as the last run left it: every terminal ended, those that were running marked
// stopped by the restart, each with its saved output and a reset after it. Blocking.
std::shared_ptr<TerminalRegistry> load_terminals(const std::filesystem::path& folder,
                                                 std::optional<store::StoreHandle> store);

// Makes the table hold exactly `terminals`; runs on the database thread.
store::StoreStatus write_terminal_rows(store::Connection& conn, const std::vector<TerminalInfo>& terminals);

// One entry of terminals.json.
nlohmann::ordered_json write_terminal_json_entry(const TerminalInfo& terminal);

} // namespace wyvel::terminals
