#include "core/platform/watched_tree.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

class WatchedTreeTest : public TempFolderTest {};

TEST_F(WatchedTreeTest, EveryChangeDownToTheDepthMovesTheVersionAndOnlyThose) {
    fs::create_directories(dir / "tree" / "node" / "22" / "bin");
    fs::create_directories(dir / "tree" / "node" / "data" / "deep");
    fs::create_directories(dir / "tree" / "a" / "b" / "c" / "d");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside" / "node", "#!/bin/sh\n");
    fs::create_symlink(dir / "outside" / "node", dir / "tree" / "node" / "22" / "bin" / "node");
    fs::create_directories(dir / "packaged" / "15" / "bin");
    fs::create_directory_symlink(dir / "packaged" / "15", dir / "tree" / "postgres");
    WatchedTree tree({{dir / "tree", 3, [](const fs::path& below) { return below == "node/data"; }}});

    struct Step {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    const Step steps[] = {
        {"nothing", [] {}, false},
        {"a file at the depth", [&] { write_file(dir / "tree" / "node" / "22" / "bin" / "npm", "x"); }, true},
        {"a folder made after the look", [&] { fs::create_directories(dir / "tree" / "node" / "24"); }, true},
        {"a file in the new folder", [&] { fs::create_directories(dir / "tree" / "node" / "24" / "bin"); }, true},
        {"a program in the new folder", [&] { write_file(dir / "tree" / "node" / "24" / "bin" / "node", "x"); },
         true},
        {"the program's mode", [&] { fs::permissions(dir / "tree" / "node" / "24" / "bin" / "node", fs::perms::owner_all); },
         true},
        {"a skipped folder's files", [&] { write_file(dir / "tree" / "node" / "data" / "deep" / "db", "x"); }, false},
        {"below the depth", [&] { write_file(dir / "tree" / "a" / "b" / "c" / "d" / "file", "x"); }, false},
        {"the file a link points to", [&] { fs::remove(dir / "outside" / "node"); }, true},
        {"the file back", [&] { write_file(dir / "outside" / "node", "#!/bin/sh\n"); }, true},
        {"a program in a linked folder", [&] { write_file(dir / "packaged" / "15" / "bin" / "postgres", "x"); }, true},
        {"the whole version removed", [&] { fs::remove_all(dir / "tree" / "node" / "24"); }, true},
    };
    auto before = tree.version();
    ASSERT_TRUE(before);
    for (const auto& step : steps) {
        step.change();
        const auto after = tree.version();
        ASSERT_TRUE(after) << step.what;
        EXPECT_EQ(*after != *before, step.moves) << step.what;
        before = tree.version();  // the notices a new placing brings settle
        before = tree.version();
    }

    // A log held open and written to says nothing until it is closed.
    const auto log_path = dir / "tree" / "node" / "22" / "server.log";
    std::ofstream log(log_path);
    before = tree.version();
    before = tree.version();
    log << "line\n" << std::flush;
    EXPECT_EQ(tree.version(), before);
    log.close();
    EXPECT_NE(tree.version(), before);
}

TEST_F(WatchedTreeTest, ARootMadeLaterCountsAndATooLargeTreeKeepsNothing) {
    WatchedTree later({{dir / "runtimes", 2, {}}});
    const auto before = later.version();
    ASSERT_TRUE(before);
    fs::create_directories(dir / "runtimes" / "go");
    const auto made = later.version();
    EXPECT_NE(made, before);
    write_file(dir / "runtimes" / "go" / "VERSION", "go1.25");
    EXPECT_NE(later.version(), made) << "the root is watched once it is there";

    for (int i = 0; i < 5; ++i) fs::create_directories(dir / "many" / std::to_string(i));
    WatchedTree large({{dir / "many", 1, {}}}, 4);
    EXPECT_FALSE(large.version());
    EXPECT_LE(large.watched(), 4u);

    int read_count = 0;
    auto read = [&] { return ++read_count; };
    KeptReads<int> unkept({{dir / "many", 1, {}}}, 4);
    unkept.look().get("k", read);
    EXPECT_EQ(unkept.look().get("k", read), 2) << "read every time";
    KeptReads<int> kept({{dir / "many", 1, {}}}, 64);
    kept.look().get("k", read);
    EXPECT_EQ(kept.look().get("k", read), 3);
}

TEST_F(WatchedTreeTest, KeptReadsAreReadAgainOnlyAfterAChangeAndNeverKeptAcrossOne) {
    fs::create_directories(dir / "services" / "redis" / "7.0" / "bin");
    KeptReads<int> reads({{dir / "services", 3, {}}});
    int read_count = 0;
    auto read = [&] { return ++read_count; };
    EXPECT_EQ(reads.look().get("redis", read), 1);
    EXPECT_EQ(reads.look().get("redis", read), 1);
    EXPECT_EQ(reads.look().get("other", read), 2);

    write_file(dir / "services" / "redis" / "7.0" / "bin" / "redis-server", "x");
    auto look = reads.look();
    EXPECT_EQ(look.get("redis", read), 3);
    EXPECT_EQ(look.get("redis", read), 3);

    // A change while reading: the value answers that look and is read again at the next.
    auto racing = [&] {
        fs::remove(dir / "services" / "redis" / "7.0" / "bin" / "redis-server");
        return ++read_count;
    };
    EXPECT_EQ(reads.look().get("postgres", racing), 4);
    EXPECT_EQ(reads.look().get("postgres", read), 5);
    EXPECT_EQ(reads.look().get("postgres", read), 5);
}

} // namespace
} // namespace wyvel::platform
