// Time from starting wyveld to its first /v1/health answer, on a fresh data folder and again on
// the same folder (warm), and its resident memory once idle.
// Usage: daemon_start_bench [runs]   (default 5)
#include "tests/support/test_daemon.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Run {
    double start_ms = -1;
    long rss_kib = -1;
};

Run one_run(const std::filesystem::path& home) {
    wyvel::e2e::TestDaemon daemon({.home = home, .env = {{"WYVEL_LOG", "warn"}}});
    if (!daemon.healthy()) return {};
    Run run;
    run.start_ms = std::chrono::duration<double, std::milli>(daemon.time_to_healthy()).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
    run.rss_kib = resident_kib(daemon.process().pid());
    return run;
}

void print(const char* what, std::vector<double> starts) {
    std::sort(starts.begin(), starts.end());
    std::printf("start to first /v1/health answer, %s: median %.1f ms (min %.1f, max %.1f, %zu runs)\n", what,
                starts[starts.size() / 2], starts.front(), starts.back(), starts.size());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> fresh, warm;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        wyvel::testing::TempFolder home;
        auto first = one_run(home.path());
        auto again = one_run(home.path());
        if (first.start_ms < 0 || again.start_ms < 0) {
            std::fprintf(stderr, "run %d: wyveld did not answer /v1/health\n", i + 1);
            return 1;
        }
        fresh.push_back(first.start_ms);
        warm.push_back(again.start_ms);
        rss.push_back(again.rss_kib);
    }
    print("fresh data folder", fresh);
    print("warm", warm);
    std::sort(rss.begin(), rss.end());
    std::printf("resident memory at idle: median %ld KiB (min %ld, max %ld)\n", rss[rss.size() / 2], rss.front(),
                rss.back());
    return 0;
}
