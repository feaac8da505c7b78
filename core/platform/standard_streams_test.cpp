#include "core/platform/standard_streams.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wyvel::platform {
namespace {

// Run in a child, as it closes this process's own streams: the exit code says what held.
int closed_streams_outcome(bool close_all) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(STDOUT_FILENO);
        if (close_all) {
            ::close(STDIN_FILENO);
            ::close(STDERR_FILENO);
        }
        keep_standard_streams_open();
        struct stat null_file{}, stream{};
        if (::stat("/dev/null", &null_file) != 0) ::_exit(2);
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (!close_all && fd != STDOUT_FILENO) continue;
            if (::fstat(fd, &stream) != 0) ::_exit(3);
            if (stream.st_rdev != null_file.st_rdev || (::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ::_exit(4);
        }
        // The next descriptor opened lands above the streams.
        const int next = ::open("/dev/null", O_RDONLY);
        ::_exit(next > STDERR_FILENO ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
    EXPECT_EQ(closed_streams_outcome(false), 0);
    EXPECT_EQ(closed_streams_outcome(true), 0);

    // Streams already open are left as they are.
    const int before = ::fcntl(STDOUT_FILENO, F_GETFD);
    keep_standard_streams_open();
    EXPECT_EQ(::fcntl(STDOUT_FILENO, F_GETFD), before);
}

} // namespace
} // namespace wyvel::platform
