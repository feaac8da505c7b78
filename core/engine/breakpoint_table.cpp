/*
 * Answers how many breakpoints a folder has from a shared table, and lets the questions decide
 * which folders stay watched. Two of the lookups stamp the folder's entry as asked about;
 * folders_to_recheck later picks folders by that stamp and drops idle entries. Each public
 * function holds the table's lock for its whole run.
 */
#include "core/engine/breakpoint_table.hpp"

namespace wyvel::engine {
namespace {

// An unset time is outside every window, and the edge is too: with 2 seconds, a read exactly 2
// seconds old is stale.
bool within(const std::optional<BreakpointClock::time_point>& at, BreakpointClock::time_point now,
            std::chrono::seconds window) {
    return at && now - *at < window;
}

} // namespace

std::uint32_t peek_ide_breakpoints(BreakpointTable& table, const std::filesystem::path& folder,
                                   BreakpointClock::time_point now) {
    std::lock_guard hold(table.lock);
    // Indexing adds a missing folder with count 0, so a first question is enough to get it listed.
    auto& entry = table.entries[folder];
    entry.asked_at = now;
    return entry.count;
}

std::optional<std::uint32_t> ide_breakpoints_for_site(BreakpointTable& table, const std::filesystem::path& folder,
                                                      BreakpointClock::time_point now) {
    std::lock_guard hold(table.lock);
    auto& entry = table.entries[folder];
    entry.asked_at = now;
    if (!within(entry.read_at, now, table.fresh)) return std::nullopt;
    return entry.count;
}

std::optional<std::uint32_t> cached_ide_breakpoints(BreakpointTable& table, const std::filesystem::path& folder) {
    std::lock_guard hold(table.lock);
    auto found = table.entries.find(folder);
    if (found == table.entries.end() || !found->second.read_at) return std::nullopt;
    return found->second.count;
}

std::vector<std::filesystem::path> folders_to_recheck(BreakpointTable& table, BreakpointClock::time_point now) {
    std::lock_guard hold(table.lock);
    // An entry read lately but not asked about survives here, yet isn't listed below.
    std::erase_if(table.entries, [&](const auto& item) {
        return !within(item.second.asked_at, now, table.recent) && !within(item.second.read_at, now, table.recent);
    });
    std::vector<std::filesystem::path> folders;
    for (const auto& [folder, entry] : table.entries)
        if (within(entry.asked_at, now, table.recent)) folders.push_back(folder);
    return folders;
}

} // namespace wyvel::engine
