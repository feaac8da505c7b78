// How long `wyvel sites` takes, from start to exit, with 100 parked sites: the median and the
// slowest of N runs of the real program against the real daemon, table and JSON forms. The anchor
// is curl fetching the same state answer over the same socket in the same run, so both meet the
// same machine; the ratios are the client's median over curl's.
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
std::vector<double> time_runs(const TestDaemon& daemon, std::vector<std::string> words, int runs) {
    const std::string home = "WYVEL_HOME=" + daemon.home().string();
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

double median(const std::vector<double>& ms) { return ms.empty() ? 0 : ms[ms.size() / 2]; }

void report(const char* what, const std::vector<double>& ms, int runs, const std::vector<double>& anchor = {}) {
    if (ms.empty()) {
        std::printf("%-22s failed\n", what);
        return;
    }
    std::printf("%-22s median %7.2f ms   slowest %7.2f ms   (%zu of %d runs)", what, median(ms), ms.back(), ms.size(),
                runs);
    if (!anchor.empty()) std::printf("   %.2fx curl", median(ms) / median(anchor));
    std::printf("\n");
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
    const std::string curl = "/usr/bin/curl";
    std::vector<double> anchor;
    if (::access(curl.c_str(), X_OK) == 0) {
        anchor = time_runs(daemon, {curl, "-s", "--unix-socket", daemon.socket().string(), "http://wyveld/v1/state"}, runs);
        report("curl /v1/state", anchor, runs);
    } else {
        std::printf("curl /v1/state         not measured: %s is missing\n", curl.c_str());
    }
    report("wyvel --version", time_runs(daemon, {WYVEL_PATH, "--version"}, runs), runs);
    report("wyvel sites", time_runs(daemon, {WYVEL_PATH, "sites"}, runs), runs, anchor);
    report("wyvel sites --json", time_runs(daemon, {WYVEL_PATH, "sites", "--json"}, runs), runs, anchor);
    return 0;
}
