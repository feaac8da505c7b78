#include "core/proxy/files/file_cache.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

struct stat stat_of(ino_t inode, off_t size, long modified, long changed) {
    struct stat st {};
    st.st_dev = 1;
    st.st_ino = inode;
    st.st_size = size;
    st.st_mtim.tv_sec = modified;
    st.st_ctim.tv_sec = changed;
    return st;
}

std::shared_ptr<const CachedFile> entry_for(const struct stat& st) {
    auto entry = std::make_shared<CachedFile>();
    entry->device = st.st_dev;
    entry->inode = st.st_ino;
    entry->size = st.st_size;
    entry->modified = st.st_mtim;
    entry->changed = st.st_ctim;
    entry->bytes.assign(static_cast<std::size_t>(st.st_size), 'x');
    return entry;
}

TEST(FileCache, AnEntryServesOnlyTheFileItWasReadFromUnderItsOwnRoot) {
    FileCache cache;
    const auto st = stat_of(7, 10, 100, 100);
    cache.keep("/sites/shop", "/sites/shop/app.js", entry_for(st));
    EXPECT_NE(cache.find("/sites/shop", "/sites/shop/app.js", st), nullptr);

    struct Case {
        std::string_view what;
        std::string_view root;
        struct stat now;
    };
    const Case misses[] = {
        {"another root", "/sites", st},
        {"another file", "/sites/shop", stat_of(8, 10, 100, 100)},
        {"another size", "/sites/shop", stat_of(7, 11, 100, 100)},
        {"modified", "/sites/shop", stat_of(7, 10, 101, 101)},
        {"changed only", "/sites/shop", stat_of(7, 10, 100, 101)},
    };
    for (const auto& c : misses) EXPECT_EQ(cache.find(c.root, "/sites/shop/app.js", c.now), nullptr) << c.what;
}

TEST(FileCache, HoldsNoMoreThanItsLimitDroppingTheOldestFirst) {
    FileCache cache(100, 60);
    auto keep = [&](std::string name, ino_t inode, off_t size) {
        const auto st = stat_of(inode, size, 100, 100);
        cache.keep("/r", name, entry_for(st));
        return st;
    };
    const auto a = keep("a", 1, 40);
    const auto b = keep("b", 2, 40);
    EXPECT_EQ(cache.bytes_held(), 80u);
    const auto c = keep("c", 3, 40);
    EXPECT_EQ(cache.bytes_held(), 80u);
    EXPECT_EQ(cache.find("/r", "a", a), nullptr);
    EXPECT_NE(cache.find("/r", "b", b), nullptr);
    EXPECT_NE(cache.find("/r", "c", c), nullptr);

    // A newer read of the same file takes the old one's place and its bytes.
    const auto b2 = keep("b", 2, 20);
    EXPECT_EQ(cache.bytes_held(), 60u);
    EXPECT_NE(cache.find("/r", "b", b2), nullptr);

    const auto big = keep("big", 4, 61);
    EXPECT_EQ(cache.find("/r", "big", big), nullptr);
    EXPECT_EQ(cache.bytes_held(), 60u);
}

TEST(FileCache, AFileChangedWithinTheSettleTimeIsNotKept) {
    FileCache cache;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto fresh = stat_of(1, 10, now.tv_sec, now.tv_sec);
    cache.keep("/r", "fresh", entry_for(fresh));
    EXPECT_EQ(cache.find("/r", "fresh", fresh), nullptr);
    cache.settle_time = std::chrono::milliseconds(0);
    cache.keep("/r", "fresh", entry_for(fresh));
    EXPECT_NE(cache.find("/r", "fresh", fresh), nullptr);
}

} // namespace
} // namespace wyvel::proxy
