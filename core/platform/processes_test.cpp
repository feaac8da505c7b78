/*
 * Tests how command lines are matched to a data folder, mostly on fixed text without running
 * processes. The table pairs lines that match with near misses, such as a neighbouring folder
 * whose name begins the same, or the folder path itself. The last test uses the live process id.
 */
#include "core/platform/processes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace wyvel::platform {
namespace {

TEST(CommandLineMatches, ProgramsOfTheDataDirectoryOnly) {
    struct Case {
        const char* line;
        const char* data_dir;
        bool matches;
    };
    const Case cases[] = {
        {"/tmp/q/services/mariadb/bin/mariadbd --port=3306", "/tmp/q", true},
        {"/tmp/q/services/mariadb/bin/mariadbd --port=3306", "/tmp/q/", true},
        {"/tmp/q2/services/mariadb/bin/mariadbd --port=3306", "/tmp/q", false},
        {"/tmp/q", "/tmp/q", false},
        {"php-fpm: master process (/tmp/q/php/8.2/fpm.conf)", "/tmp/q", true},
        {"php-fpm: master process (/tmp/q2/php/8.2/fpm.conf)", "/tmp/q", false},
        {"/usr/local/bin/wyveld --foreground", "/tmp/q", true},
        {"C:\\Program Files\\Quenlo\\wyveld.exe", "/tmp/q", true},
        {"/usr/bin/python3 -m http.server", "/tmp/q", false},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line_matches(c.line, c.data_dir), c.matches) << c.line;
}

TEST(CommandLineMatches, NeverTheCallingProcess) {
    // Every absolute program path lies inside "/", so the refusal has to come from the own-pid
    // check.
    EXPECT_FALSE(process_matches_command(static_cast<Pid>(::getpid()), "/"));
}

} // namespace
} // namespace wyvel::platform
