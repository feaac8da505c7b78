// Xdebug built from source against stand-in archives whose configure scripts and makefiles stand
// for PHP's and Xdebug's, so each step's order, progress and failure can be seen.
#include "core/base/testing/temp_folder.hpp"
#include "core/runtimes/php/xdebug/xdebug_build.hpp"
#include "core/runtimes/php/xdebug/xdebug_install.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/xdebug_sources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::runtimes::php {
namespace {

using testing::read_file;
using testing::write_file;
namespace fixture = wyvel::testing;

TEST(XdebugBuild, TheTailIsTheLastFiveLinesOfOutputThenErrors) {
    struct Case {
        std::string out, err, tail;
    };
    const Case cases[] = {
        {"", "", ""},
        {"one\n", "", "one\n"},
        {"a\r\nb\n", "c\nd\ne\nf", "\nc\nd\ne\nf"},
        {"1\n2\n3\n4\n5\n6\n7\n", "", "4\n5\n6\n7\n"},
        {std::string("bad \xff byte"), "", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_output_tail(c.out, c.err), c.tail) << c.out << "|" << c.err;
}

TEST(XdebugBuild, AFailedStepIsToldByItsLabelAndTail) {
    auto sh = [](std::string script) {
        BuildStep step;
        step.command.program = "/bin/sh";
        step.command.args = {"-c", std::move(script)};
        step.path = "/usr/bin:/bin";
        step.label = "Configuring Xdebug";
        return step;
    };
    auto text = [](downloads::InstallResult<void> r) { return r ? std::string("ok") : r.error().text(); };
    const auto limit = std::chrono::seconds(10);
    EXPECT_EQ(text(run_build_step(sh("exit 0"), limit, {})), "ok");
    EXPECT_EQ(text(run_build_step(sh("exit 2"), limit, {})), "Configuring Xdebug failed: ");
    EXPECT_EQ(text(run_build_step(sh("echo checking; echo 'autoconf not found' >&2; exit 1"), limit, {})),
              "Building Xdebug needs autoconf. Install it with `sudo apt-get install autoconf`, then turn Xdebug on "
              "again.");
    // autoconf in the sixth line from the end isn't in the tail.
    EXPECT_EQ(text(run_build_step(sh("echo autoconf; for i in 1 2 3 4; do echo $i; done; echo last >&2; exit 1"), limit, {})),
              "Configuring Xdebug failed: 2\n3\n4\n\nlast");
    EXPECT_EQ(text(run_build_step(sh("echo \"$PATH\"; exit 3"), limit, {})), "Configuring Xdebug failed: /usr/bin:/bin\n");
    BuildStep missing = sh("");
    missing.command.program = "/nonexistent/make";
    EXPECT_EQ(text(run_build_step(std::move(missing), limit, {})),
              "Building Xdebug needs a C compiler and make. Install them with `sudo apt-get install build-essential "
              "autoconf`, then turn it on again.");
}

TEST(XdebugBuild, ReleasesFollowThePhpLine) {
    EXPECT_EQ(xdebug_release_for_php("8.0"), "3.3.2");
    EXPECT_EQ(xdebug_release_for_php("8.1"), "3.3.2");
    for (auto other : {"8.2", "8.10", "8", "8.6"}) EXPECT_EQ(xdebug_release_for_php(other), "3.5.3") << other;
}

asio::awaitable<Status> build_into(XdebugBuild build, downloads::InstallResult<void>* out) {
    *out = co_await build_xdebug_from_source(std::move(build));
    co_return Status{};
}

class XdebugSourceBuild : public testing::TempFolderTest {
protected:
    void SetUp() override {
        fixture::serve_xdebug_sources(publisher_, dir / "kit", "8.3.14", "3.5.3");
        build_.folder = dir / "runtimes" / "php" / "8.3";
        std::filesystem::create_directories(build_.folder);
        build_.version = "8.3";
        build_.release = "8.3.14";
        build_.xdebug = "3.5.3";
        build_.php_distributions = publisher_.origin() + "/distributions";
        build_.xdebug_files = publisher_.origin() + "/files";
        build_.path = "/usr/bin:/bin";
        build_.progress = [this](std::string text) { progress_.push_back(std::move(text)); };
        tmp_ = dir / "tmp";
        std::filesystem::create_directories(tmp_);
        if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (old_tmp_) {
            ::setenv("TMPDIR", old_tmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    downloads::InstallResult<void> build() {
        Runtime rt{2};
        downloads::InstallResult<void> out;
        EXPECT_TRUE(rt.block_on([&] { return build_into(build_, &out); }));
        return out;
    }

    bool scratch_left() const { return !std::filesystem::is_empty(tmp_); }

    fixture::Publisher publisher_;
    XdebugBuild build_;
    std::vector<std::string> progress_;
    std::filesystem::path tmp_;
    std::optional<std::string> old_tmp_;
};

TEST_F(XdebugSourceBuild, TheModuleIsBuiltAgainstTheInstalledReleaseAndPlaced) {
    auto built = build();
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(read_file(build_.folder / "xdebug.so"), "module");
    EXPECT_EQ(progress_, (std::vector<std::string>{"Downloading PHP headers", "Preparing PHP headers",
                                                   "Downloading Xdebug", "Building Xdebug"}));
    EXPECT_FALSE(scratch_left());

    // A module in place is kept: nothing is fetched.
    publisher_.forget_requests();
    ASSERT_TRUE(build());
    EXPECT_TRUE(publisher_.requests().empty());
}

TEST_F(XdebugSourceBuild, AFailedStepLeavesNoModuleAndNoScratchFolder) {
    fixture::serve_xdebug_sources(publisher_, dir / "kit", "8.3.14", "3.5.3",
                                  "#!/bin/sh\necho 'checking for gcc... gcc'\necho 'configure: error: no php-config' >&2\nexit 1\n");
    auto failed = build();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Configuring Xdebug failed: checking for gcc... gcc\n\nconfigure: error: no php-config");
    EXPECT_FALSE(std::filesystem::exists(build_.folder / "xdebug.so"));
    EXPECT_FALSE(scratch_left());

    publisher_.route("/distributions/php-8.3.14.tar.gz", fixture::status_reply(404));
    auto missing = build();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, downloads::InstallErrorKind::not_found);
    EXPECT_FALSE(scratch_left());
}

} // namespace
} // namespace wyvel::runtimes::php
