// The fixtures the interface's tests play back are re-checked against the real daemon, so they
// cannot drift from what it answers.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::e2e {
namespace {

TEST(UiFixtures, MatchTheDaemonsAnswers) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    testing::write_file(code / "blog" / "index.php", "<?php echo 'blog';\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());

    auto run = run_child({{NODE_PATH, UI_DIR "/scripts/fixtures.mjs", "check", "--socket", daemon.socket().string(), "--code", code.path().string()}, {}}, 60s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

} // namespace
} // namespace wyvel::e2e
