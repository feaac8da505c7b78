#include "core/base/free_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wyvel {
namespace {

// Resident pages backed by files (code, constants, the loader's tables) in KiB.
long file_backed_kib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    long rss = -1;
    long anonymous = -1;
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string key;
        long kib = 0;
        if (!(fields >> key >> kib)) continue;
        if (key == "Rss:") rss = kib;
        if (key == "Anonymous:") anonymous = kib;
    }
    return rss < 0 || anonymous < 0 ? -1 : rss - anonymous;
}

// What a dropped page of written data would break: relocated pointers (vtables, the global
// offset table), exception tables, constants, and libraries called through them.
std::string exercise() {
    std::ostringstream out;
    std::function<int(int)> twice = [](int n) { return n * 2; };
    std::vector<int> numbers{5, 3, 9, 1};
    std::sort(numbers.begin(), numbers.end());
    for (int n : numbers) out << twice(n) << ' ';
    try {
        throw std::runtime_error("still here");
    } catch (const std::exception& e) {
        out << e.what();
    }
    return out.str();
}

TEST(FreeMemory, CodePagesLetGoLeaveTheProgramWholeAndFewerPagesResident) {
    const std::string before = exercise();
    const long resident = file_backed_kib();
    ASSERT_GT(resident, 0);
    give_back_code_pages();
    EXPECT_LT(file_backed_kib(), resident);
    EXPECT_EQ(exercise(), before);
    EXPECT_EQ(before, "2 6 10 18 still here");
}

} // namespace
} // namespace wyvel
