#pragma once
// Files that were discarded from a site's changes wait in the data directory's "discarded"
// folder; once a day old, they go to the user's trash.

#include "core/base/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace wyvel::daemon {

inline constexpr std::chrono::hours leftover_age{24};

// Moves every entry of `folder` last written at least `min_age` ago to `trash`; an old folder's
// entries go whatever their age, then the folder itself when it is empty. A `folder` that is a link
// is not Quenlo's and is left alone. Answers how many entries moved; never fails (problems are
// logged or skipped). Blocks.
std::size_t sweep_leftover_copies(const std::filesystem::path& folder, std::chrono::nanoseconds min_age,
                                  const std::filesystem::path& trash);

// The start-up run over <data dir>/discarded into the user's trash, on the blocking pool; logs
// what it moved.
asio::awaitable<void> sweep_discarded_copies(std::filesystem::path data_dir);

} // namespace wyvel::daemon
