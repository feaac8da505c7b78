#include "core/site_processes/site_views.hpp"

#include <gtest/gtest.h>

namespace wyvel::site_processes {
namespace {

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
