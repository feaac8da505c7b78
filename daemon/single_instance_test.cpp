/*
 * Runs the daemon's lock functions on real files in temporary folders, and the hand-over against a
 * real child process. The parsing and lock tests call the functions directly. The hand-over test
 * needs a second process that holds the flock and has its id in the file before
 * acquire_single_instance is called; FakeHolder sets that up and run() drives the awaitable to its
 * end on a runtime of its own.
 */
#include "daemon/single_instance.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace wyvel::daemon {
namespace {

using wyvel::testing::read_file;

TEST(LockPid, Parsing) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> want;
    };
    // The edges are the 32-bit limit (4294967295 fits, one more gives none), a single leading '+',
    // and white space, which may surround the number but not split it.
    Case cases[] = {
        {"123", 123},
        {"+123", 123},
        {"  42 \n", 42},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.text), c.want) << "'" << c.text << "'";
}

TEST(LockFile, StaleFileIsTakenOverAndRewritten) {
    wyvel::testing::TempFolder dir;
    auto lock = dir.path() / "run" / "wyveld.lock";
    fs::create_directories(lock.parent_path());
    // Text in the file without a flock does not count as a holder. The old text is longer than a
    // process id, so the exact comparison below also shows that the file is cut before it is
    // written.
    std::ofstream(lock) << "999999999 and some old text";

    LockFile first;
    ASSERT_EQ(take_daemon_lock(lock, first), LockAttempt::taken);
    EXPECT_EQ(read_file(lock), std::to_string(::getpid()));
    EXPECT_EQ(read_lock_pid(lock), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(holds_flock(static_cast<std::uint32_t>(::getpid()), lock));

    // A second open file description conflicts like another process would.
    LockFile second;
    EXPECT_EQ(take_daemon_lock(lock, second), LockAttempt::held_elsewhere);
    EXPECT_FALSE(second.held());

    // The file stays after the release, so the second attempt takes a lock on the same path again.
    first.close();
    EXPECT_FALSE(holds_flock(static_cast<std::uint32_t>(::getpid()), lock));
    EXPECT_EQ(take_daemon_lock(lock, second), LockAttempt::taken);
    EXPECT_TRUE(fs::exists(lock)); // never deleted
}

TEST(LockFile, UnusablePathFails) {
    wyvel::testing::TempFolder dir;
    // A regular file stands where the parent folder should be, so the lock file can't be opened.
    // That must be told apart from a lock held elsewhere.
    std::ofstream(dir.path() / "file") << "x";
    LockFile lock;
    EXPECT_EQ(take_daemon_lock(dir.path() / "file" / "wyveld.lock", lock), LockAttempt::failed);
    EXPECT_EQ(lock_path_for("/d/run/wyveld.sock"), fs::path("/d/run/wyveld.lock"));
}

} // namespace
} // namespace wyvel::daemon

namespace wyvel::daemon {
namespace {

// The result leaves the coroutine through an optional, so T needs no default constructor. The
// lambda may capture by reference because block_on waits for it.
template <class T>
T run(asio::awaitable<T> task) {
    Runtime rt(2);
    std::optional<T> out;
    auto status = rt.block_on([&]() -> asio::awaitable<Status> {
        out.emplace(co_await std::move(task));
        co_return Status{};
    });
    EXPECT_TRUE(status);
    return std::move(*out);
}

// A process that holds the lock file and looks like a daemon (or not) by its program path.
struct FakeHolder {
    FakeHolder(const fs::path& dir, const fs::path& lock, const std::string& program_name) {
        auto program = dir / program_name;
        fs::create_symlink("/usr/bin/sleep", program);
        // With --no-fork, flock takes the lock and then becomes the program, so the child's id is
        // both the lock holder and the process with that program path. If exec fails, _exit ends
        // the child without running the test program's exit handlers.
        pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/bin/flock", "flock", "--no-fork", lock.c_str(), program.c_str(), "30", nullptr);
            ::_exit(127);
        }
        // Ready once its flock shows.
        for (int i = 0; i < 500 && !holds_flock(static_cast<std::uint32_t>(pid), lock); ++i) ::usleep(10000);
        // A flock is advisory, so the parent can write the id while the child holds the lock.
        std::ofstream(lock) << pid;
    }
    // Until waitpid reaps the child its id can't be reused, so the kill is harmless even when the
    // hand-over has already ended it.
    ~FakeHolder() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

TEST(HandOver, StuckDaemonIsEndedButNotAStranger) {
    HandOverTimes quick{.ask_limit = std::chrono::milliseconds(200),
                        .wait_for_stop = std::chrono::milliseconds(300),
                        .poll = std::chrono::milliseconds(20),
                        .attempts_after_kill = 100};
    {
        wyvel::testing::TempFolder dir;
        auto endpoint = dir.path() / "run" / "wyveld.sock";
        fs::create_directories(endpoint.parent_path());
        FakeHolder old(dir.path(), lock_path_for(endpoint), "wyveld");
        ASSERT_TRUE(holds_flock(static_cast<std::uint32_t>(old.pid), lock_path_for(endpoint)));
        auto got = run(acquire_single_instance(endpoint, dir.path(), true, quick));
        ASSERT_TRUE(got) << got.error().detailed();
        EXPECT_EQ(got->outcome, LockOutcome::held);
        EXPECT_EQ(read_lock_pid(lock_path_for(endpoint)), static_cast<std::uint32_t>(::getpid()));
    }
    {
        wyvel::testing::TempFolder dir;
        auto endpoint = dir.path() / "run" / "wyveld.sock";
        fs::create_directories(endpoint.parent_path());
        // Here the lock is held by a program of another name, so the hand-over must fail instead
        // of ending it.
        FakeHolder stranger(dir.path(), lock_path_for(endpoint), "editor");
        auto got = run(acquire_single_instance(endpoint, "/elsewhere", true, quick));
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find("is still serving this data directory"), std::string::npos);
        EXPECT_EQ(::kill(stranger.pid, 0), 0); // never signalled
    }
}

} // namespace
} // namespace wyvel::daemon
