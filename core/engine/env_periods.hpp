#pragma once
// Periods tests shorten through the environment (WYVEL_BACKUP_CHECK_MS and the like).

#include <chrono>
#include <optional>

namespace wyvel::engine {

// A positive count of milliseconds from the variable; none when unset or not one.
std::optional<std::chrono::milliseconds> env_ms(const char* name);

} // namespace wyvel::engine
