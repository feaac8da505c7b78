/*
 * Runs a table of paths through is_safe_relative_path, accepted shapes first and then each reason
 * for refusal. The last path is built with its length, because a plain literal would end at the
 * NUL byte.
 */
#include "core/store/safe_relative_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::store {
namespace {

TEST(SafeRelativePath, KeepsPathsInsideTheirFolder) {
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"src/app.php", true}, {"a//b", true},        {"", true},           {"dir/", true},
        {"../x", false},       {"a/./b", false},      {"a/..", false},      {"/etc/x", false},
        {"a\\b", false},       {"C:/x", false},       {"file.txt:stream", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

} // namespace
} // namespace wyvel::store
