#include "cli/text/terminal_prompts.hpp"

#include "core/base/testing/coroutines.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

namespace wyvel::cli {
namespace {

TEST(TerminalPrompts, CtrlCEndsTheQuestionAndTheLineAnswersTheNextOne) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdinLines lines(fds[0]);
    Runtime rt(1);
    std::optional<LineOutcome> first = LineOutcome{LineOutcome::Kind::line, "unset"};
    std::optional<LineOutcome> second;
    auto status = wyvel::testing::on_strand(rt, [&](wyvel::testing::Strand strand) -> asio::awaitable<Status> {
        asio::steady_timer press(strand, std::chrono::milliseconds(50));
        press.async_wait([](boost::system::error_code) { ::raise(SIGINT); });
        first = co_await prompt_line(lines);
        EXPECT_EQ(::write(fds[1], "typed after\nkept\n", 17), 17);
        second = co_await prompt_line(lines);
        co_return Status{};
    });
    ASSERT_TRUE(status) << status.error().detailed();
    EXPECT_FALSE(first.has_value()) << "Ctrl-C came first";
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, "typed after\n");
    // Only the asked-for line was read: the rest is still in the pipe.
    ::close(fds[1]);
    char rest[16] = {};
    EXPECT_EQ(::read(fds[0], rest, sizeof rest), 5);
    EXPECT_STREQ(rest, "kept\n");
}

TEST(TerminalPrompts, InputAtItsEndAnswersEveryQuestionAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    StdinLines lines(fds[0]);
    Runtime rt(1);
    auto status = wyvel::testing::on_strand(rt, [&](wyvel::testing::Strand) -> asio::awaitable<Status> {
        for (int i = 0; i < 3; ++i) {
            auto answer = co_await prompt_line(lines);
            EXPECT_TRUE(answer && answer->kind == LineOutcome::Kind::end);
        }
        co_return Status{};
    });
    ASSERT_TRUE(status);
}

} // namespace
} // namespace wyvel::cli
