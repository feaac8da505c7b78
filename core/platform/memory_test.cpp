#include "core/platform/memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace wyvel::platform {
namespace {

TEST(Memory, GibibytesOfTheMachineOrEightWhenUnknown) {
    EXPECT_EQ(memory_gib(17179869184ull), 16.0f);
    EXPECT_EQ(memory_gib(std::nullopt), 8.0f);
    EXPECT_EQ(memory_gib(0), 8.0f);

    // The kernel's own count, in kB, agrees with what the machine is said to have.
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    std::uint64_t kb = 0;
    ASSERT_TRUE(meminfo >> name >> kb);
    ASSERT_EQ(name, "MemTotal:");
    const auto bytes = physical_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NEAR(static_cast<double>(*bytes), static_cast<double>(kb) * 1024, 64.0 * 1024 * 1024);
    EXPECT_EQ(machine_memory_gib(), memory_gib(bytes));
}

} // namespace
} // namespace wyvel::platform
