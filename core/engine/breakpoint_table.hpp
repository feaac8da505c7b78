#pragma once
// How many IDE breakpoints each project folder has, as the last read of its PhpStorm workspace
// found. The site views and the proxy ask here and stamp the question; the PHP runtime's watcher
// re-reads the folders asked about lately and stores what it finds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace wyvel::engine {

// What tells a changed workspace file: its modification time and size.
struct BreakpointStamp {
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const BreakpointStamp&) const = default;
};

struct BreakpointEntry {
    std::optional<BreakpointStamp> stamp;
    std::uint32_t count = 0;
    std::optional<std::chrono::steady_clock::time_point> read_at;
    std::optional<std::chrono::steady_clock::time_point> asked_at;
};

struct BreakpointTable {
    std::mutex lock;
    std::map<std::filesystem::path, BreakpointEntry> entries;
    // A folder is watched while it was asked about within this; an entry neither asked about
    // nor read for as long is dropped.
    std::chrono::seconds recent{600};
    // The proxy trusts a count only while its read is this fresh.
    std::chrono::seconds fresh{2};
};

using BreakpointClock = std::chrono::steady_clock;

// The last count found, whatever its age (0 before the first read); stamps the question.
std::uint32_t peek_ide_breakpoints(BreakpointTable& table, const std::filesystem::path& folder,
                                   BreakpointClock::time_point now = BreakpointClock::now());
// The count while its read is fresh, else none; stamps the question.
std::optional<std::uint32_t> ide_breakpoints_for_site(BreakpointTable& table, const std::filesystem::path& folder,
                                                      BreakpointClock::time_point now = BreakpointClock::now());
// The count once a read has found one, else none. Stamps nothing.
std::optional<std::uint32_t> cached_ide_breakpoints(BreakpointTable& table, const std::filesystem::path& folder);
// Drops the entries idle for the recent window, then lists the folders asked about within it, sorted.
std::vector<std::filesystem::path> folders_to_recheck(BreakpointTable& table,
                                                      BreakpointClock::time_point now = BreakpointClock::now());

} // namespace wyvel::engine
