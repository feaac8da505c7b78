#include "core/site_processes/site_views.hpp"

#include <gtest/gtest.h>

namespace wyvel::site_processes {
namespace {

TEST(BreakpointTable, AViewNotesTheRequestAndShowsTheLastFinding) {
    BreakpointTable table;
    const auto t0 = BreakpointTable::Clock::now();
    EXPECT_FALSE(table.last_request("/s/shop"));
    EXPECT_EQ(table.count_for_view("/s/shop", t0), 0u);
    EXPECT_EQ(table.last_request("/s/shop"), t0);
    table.record_check("/s/shop", 7, t0);
    EXPECT_EQ(table.count_for_view("/s/shop", t0 + std::chrono::hours(1)), 7u);  // however old the check
    table.record_check("/s/shop", 1ull << 40, t0);
    EXPECT_EQ(table.count_for_view("/s/shop", t0), 4294967295u);
}

TEST(BreakpointTable, KeepsABoundedNumberOfFolders) {
    BreakpointTable table;
    table.max_folders = 2;
    const auto t0 = BreakpointTable::Clock::now();
    table.count_for_view("/a", t0);
    table.count_for_view("/b", t0 + std::chrono::seconds(1));
    table.count_for_view("/c", t0 + std::chrono::seconds(2));
    EXPECT_FALSE(table.last_request("/a"));
    EXPECT_TRUE(table.last_request("/b"));
    EXPECT_TRUE(table.last_request("/c"));
}

TEST(PortStates, AnUncheckedPortAnswersAndChangesAreTold) {
    PortStates ports;
    EXPECT_TRUE(ports.answers(5173));
    EXPECT_TRUE(ports.set(5173, false));
    EXPECT_FALSE(ports.set(5173, false));
    EXPECT_FALSE(ports.answers(5173));
    EXPECT_TRUE(ports.set(5173, true));
    EXPECT_TRUE(ports.answers(5173));
    ports.set(8000, false);
    const std::vector<std::uint16_t> kept{5173};
    ports.keep_only(kept);
    EXPECT_TRUE(ports.answers(8000));
}

} // namespace
} // namespace wyvel::site_processes
