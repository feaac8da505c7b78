/*
 * Checks the daemon's real subsystem list for empty names, duplicates and wrong start order, then
 * checks the order check itself on small made-up lists.
 */
#include "daemon/subsystems.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wyvel::daemon {
namespace {

TEST(SubsystemList, NamesEachOnceAndStartsWhatEachNeedsBeforeIt) {
    std::set<std::string_view> names;
    for (const auto& subsystem : subsystems()) {
        EXPECT_FALSE(subsystem.name.empty());
        // insert reports false for a name already in the set, which catches a subsystem listed
        // twice.
        EXPECT_TRUE(names.insert(subsystem.name).second) << "listed twice: " << subsystem.name;
    }
    EXPECT_EQ(engine::misordered(subsystems()), std::nullopt);
}

TEST(SubsystemList, OrderCheckNamesTheSubsystemListedTooEarly) {
    const engine::Subsystem list[] = {{.name = "a"}, {.name = "b", .after = {"a", "c"}}, {.name = "c"}};
    const auto wrong = engine::misordered(list);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, "The subsystem b needs c to be listed before it.");
    // The same three entries with c moved before b satisfy both of b's needs.
    const engine::Subsystem fine[] = {{.name = "a"}, {.name = "c"}, {.name = "b", .after = {"a", "c"}}};
    EXPECT_EQ(engine::misordered(fine), std::nullopt);
}

} // namespace
} // namespace wyvel::daemon
