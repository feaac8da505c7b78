#pragma once
// Processes told apart by a mark in their environment. Whatever a terminal or a run starts keeps
// the mark through `setsid`, double forks and a parent that died, where process groups and
// sessions lose track; so a run's whole tree can be ended, and a daemon that was killed is
// followed by one that ends what its terminals and runs left behind.

#include "core/platform/processes.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::platform {

inline constexpr std::string_view process_mark_variable = "WYVEL_PROCESS_MARK";

// The marks of one data folder's daemon begin with this: no other folder's daemon shares it.
std::string process_mark_prefix(const std::filesystem::path& data_dir);

// SIGKILL to every process of this user whose mark is `mark` (or, with `prefix`, begins with
// it), this process excepted. Each is pinned before its environment is read, so a reused id is
// never signalled. Blocks on /proc; answers how many it signalled.
std::size_t end_marked_processes(std::string_view mark, bool prefix = false);

} // namespace wyvel::platform
