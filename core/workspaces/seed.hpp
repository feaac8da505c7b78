#pragma once
// Seeding a new branch workspace with what its site's checkout keeps out of Git (.env, installed
// dependencies, built assets): copied once, never through a link, never over what the branch
// has, within a time limit and a stop request. Blocks.

#include "core/changes/git_run.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::workspaces {

struct SeedLimits {
    std::stop_token stop;
    std::chrono::milliseconds limit = std::chrono::hours(1);
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct SeedOutcome {
    std::vector<std::string> left_out;  // one sentence per entry left out
    std::uint64_t copied = 0;
    std::uint64_t links_not_made = 0;
};

// Caches and logs the site's machine wrote for itself, which a fresh checkout must not inherit.
bool is_never_copied(std::string_view path);

// The ignored paths Git lists in `source`, safe relative paths only, in Git's order.
std::expected<std::vector<std::string>, std::string> list_ignored_paths(const changes::GitTool& git,
                                                                        const std::filesystem::path& source);

// The message that ends the seeding, or empty.
std::string check_seed_limits(const SeedLimits& limits, std::uint64_t copied, std::string_view path);

// "1 file", "1,234 files".
std::string file_count_text(std::uint64_t count);

std::expected<SeedOutcome, std::string> copy_ignored_paths(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination,
                                                           std::string_view prefix,
                                                           const std::vector<std::string>& paths,
                                                           const std::function<void(std::uint64_t)>& progress,
                                                           const SeedLimits& limits);

std::expected<SeedOutcome, std::string> seed_ignored_files(const changes::GitTool& git,
                                                           const std::filesystem::path& source,
                                                           const std::filesystem::path& destination,
                                                           std::string_view prefix, const SeedLimits& limits,
                                                           const std::function<void(std::uint64_t)>& progress);

} // namespace wyvel::workspaces
