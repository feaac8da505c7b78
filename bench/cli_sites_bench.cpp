// How long `wyvel sites` takes, from start to exit, with 100 parked sites: the median and the
// slowest of N runs of the real program against the real daemon, table and JSON forms.
// Usage: cli_sites_bench [runs]   (default 30)
#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace wyvel::e2e;
using Clock = std::chrono::steady_clock;

// Milliseconds of each successful run; fewer than asked when a run failed. The run is awaited with a
// blocking waitpid: a polling wait would add its own interval to every figure.
std::vector<double> time_runs(const TestDaemon& daemon, const std::vector<std::string>& args, int runs) {
    const std::string home = "WYVEL_HOME=" + daemon.home().string();
    std::vector<std::string> words{WYVEL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp{const_cast<char*>(home.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto started = Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) continue;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) continue;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    std::sort(ms.begin(), ms.end());
    return ms;
}

void report(const char* what, const std::vector<double>& ms, int runs) {
    if (ms.empty()) {
        std::printf("%-22s failed\n", what);
        return;
    }
    std::printf("%-22s median %7.1f ms   slowest %7.1f ms   (%zu of %d runs)\n", what, ms[ms.size() / 2], ms.back(),
                ms.size(), runs);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    TempFolder work;
    const fs::path parked = work.path() / "parked";
    const int site_count = 100;
    for (int i = 0; i < site_count; ++i)
        wyvel::testing::write_file(parked / ("site" + std::to_string(i)) / "index.html", "<p>site</p>\n");
    TestDaemon daemon({.config = "parked = [" + nlohmann::json(parked.string()).dump() + "]\n"});
    if (!daemon.healthy()) {
        std::fprintf(stderr, "wyveld did not start\n");
        return 1;
    }
    const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
    if (!state.is_object() || state["sites"].size() != static_cast<std::size_t>(site_count)) {
        std::fprintf(stderr, "wyveld did not list the %d parked sites\n", site_count);
        return 1;
    }
    std::printf("wyvel sites, %d sites, %d runs each\n", site_count, runs);
    report("wyvel sites", time_runs(daemon, {"sites"}, runs), runs);
    report("wyvel sites --json", time_runs(daemon, {"sites", "--json"}, runs), runs);
    return 0;
}
