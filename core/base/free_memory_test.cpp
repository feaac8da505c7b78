#include "core/base/free_memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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

long anonymous_kib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string key;
        long kib = 0;
        if (fields >> key >> kib && key == "Anonymous:") return kib;
    }
    return -1;
}

// A block that lives on, made after each page's worth of a burst's blocks of its size, holds a
// page each once the burst is freed, unless the burst's pages were kept apart from it.
TEST(FreeMemory, ABurstKeptApartGoesBackWholeBesideTheBlocksMadeAmongIt) {
    if (!heaps_per_thread()) GTEST_SKIP() << "the system's allocator keeps no heaps apart";
    constexpr int pages = 256;
    constexpr int per_page = 65536 / 48;
    long before = 0;
    long burst = 0;
    long after = 0;
    std::thread([&] {
        std::vector<std::unique_ptr<char[]>> kept;
        std::vector<std::unique_ptr<char[]>> made;
        kept.reserve(pages);
        made.reserve(std::size_t{pages} * per_page);
        before = anonymous_kib();
        for (int page = 0; page < pages; ++page) {
            {
                AllocateFrom apart(ThreadPages::apart);
                for (int i = 0; i < per_page; ++i) made.push_back(std::make_unique<char[]>(48));
            }
            kept.push_back(std::make_unique<char[]>(48));
        }
        burst = anonymous_kib();
        for (auto& block : made) block.reset();
        give_back_free_memory();
        after = anonymous_kib();
    }).join();
    ASSERT_GT(burst - before, pages * 32L);
    EXPECT_LT(after - before, (burst - before) / 4);
}

struct Descent {
    int give_back_at = 0;
    int bottom = 0;
    std::uintptr_t deepest = 0;
    bool deepest_resident_after = true;
};

bool resident(std::uintptr_t address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char in_core = 0;
    if (::mincore(reinterpret_cast<void*>(address & ~(page - 1)), page, &in_core) != 0) return true;
    return (in_core & 1) != 0;
}

// Each frame holds a page of its own depth; the frames still live when memory is given back must
// read the same afterwards.
__attribute__((noinline)) bool descend(Descent& d, int depth) {
    volatile char frame[4096];
    for (auto& c : frame) c = static_cast<char>(depth);
    bool whole = true;
    if (depth == d.bottom) d.deepest = reinterpret_cast<std::uintptr_t>(&frame[0]);
    else whole = descend(d, depth + 1);
    if (depth == d.give_back_at) {
        give_back_free_memory();
        d.deepest_resident_after = resident(d.deepest);
    }
    for (const auto& c : frame) whole = whole && c == static_cast<char>(depth);
    return whole;
}

TEST(FreeMemory, GivingBackKeepsTheLiveFramesAndDropsTheStackADeepCallLeft) {
    Descent d{.give_back_at = 4, .bottom = 96};
    bool whole = false;
    std::thread([&] { whole = descend(d, 0); }).join();
    EXPECT_TRUE(whole);
    EXPECT_FALSE(d.deepest_resident_after);
}

} // namespace
} // namespace wyvel
