/*
 * Drives StdinLines over pipes in place of a terminal: text goes in at the write end, and a helper
 * asks for a fixed number of outcomes, one after another, on a runtime of its own. The cases check
 * what is left in the pipe, answers that come after the wait began, the end of input, and bytes
 * that aren't UTF-8.
 */
#include "cli/link/stdin_lines.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace wyvel::cli {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    // StdinLines never closes the descriptor it reads, so the read end is closed here.
    ~Pipe() {
        if (read >= 0) ::close(read);
        close_write();
    }
    void put(std::string_view text) const { EXPECT_EQ(::write(write, text.data(), text.size()), ssize_t(text.size())); }
    void close_write() {
        if (write >= 0) ::close(write);
        // With -1 here the destructor doesn't close the same number again after a test has ended
        // the input itself.
        write = -1;
    }
};

std::vector<LineOutcome> lines(StdinLines& source, int count) {
    std::vector<LineOutcome> out;
    Runtime rt(1);
    auto status = rt.block_on([&]() -> asio::awaitable<Status> {
        for (int i = 0; i < count; ++i) out.push_back(co_await source.next_line());
        co_return Status{};
    });
    EXPECT_TRUE(status);
    return out;
}

using Kind = LineOutcome::Kind;

TEST(StdinLines, OneLinePerRequestAndNothingAhead) {
    Pipe pipe;
    pipe.put("yes\nrest of it\n");
    StdinLines source(pipe.read);
    auto first = lines(source, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, Kind::line);
    EXPECT_EQ(first[0].text, "yes\n");
    // What no prompt asked for is still there for others.
    char rest[64] = {};
    // Ten characters and the newline make 11; the zeroed buffer ends the string for the comparison
    // below.
    ASSERT_EQ(::read(pipe.read, rest, sizeof rest), 11);
    EXPECT_STREQ(rest, "rest of it\n");
}

TEST(StdinLines, AnswersArriveWhenTypedAndTheEndStays) {
    Pipe pipe;
    StdinLines source(pipe.read);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.put("late\nlast without newline");
        pipe.close_write();
    });
    // The third request meets the end of input in a read; the fourth is answered from the finished
    // state, as the reader has ended by then.
    auto got = lines(source, 4);
    typist.join();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, "late\n");
    EXPECT_EQ(got[1].kind, Kind::line);
    EXPECT_EQ(got[1].text, "last without newline");
    EXPECT_EQ(got[2].kind, Kind::end);
    EXPECT_EQ(got[3].kind, Kind::end);
}

TEST(StdinLines, TextThatIsNotUtf8IsAnError) {
    Pipe pipe;
    // In UTF-8 the byte E9 opens a three-byte sequence, which the newline after it breaks.
    pipe.put("caf\xE9\n");
    pipe.close_write();
    StdinLines source(pipe.read);
    auto got = lines(source, 2);
    EXPECT_EQ(got[0].kind, Kind::error);
    EXPECT_EQ(got[0].text, "stream did not contain valid UTF-8");
    EXPECT_EQ(got[1].kind, Kind::end);
}

} // namespace
} // namespace wyvel::cli
