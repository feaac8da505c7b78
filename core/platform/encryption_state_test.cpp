#include "core/platform/encryption_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::platform {
namespace {

TEST(EncryptionState, ReadsTheFigureAloneOnTheOutput) {
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"1\r\n", true}, {" 5 ", true}, {"+3", true}, {"0005", true},
        {"0", false}, {"2", false}, {"6\n", false},
        {"4", std::nullopt}, {"7", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt},
        {"1.0", std::nullopt}, {"1 2", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
        {"1\n2", std::nullopt}, {"4294967296", std::nullopt},
    };
    for (const auto& [output, want] : cases) EXPECT_EQ(is_encryption_state_line(output), want) << output;
}

} // namespace
} // namespace wyvel::platform
