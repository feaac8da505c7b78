// Time from starting wyveld to its first /v1/health answer, on a fresh data folder and again on
// the same folder (warm), and its resident memory once idle; beside it, in the same run, nginx's
// time from start to its first answer on a Unix socket, asked the same way.
// Usage: daemon_start_bench [runs]   (default 5)
// BENCH_BEFORE=<path to an earlier wyveld>: that build too, run by run beside this one, each
// started through the same `sh -c exec`, so the two compare within one run.
#include "tests/support/test_daemon.hpp"

#include <unistd.h>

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

// Through `sh -c exec` for both builds when two are compared: `program` an earlier wyveld, or
// none for this build's (the last argument TestDaemon appends).
std::vector<std::string> launcher_for(bool compared, const char* program) {
    if (!compared) return {};
    if (!program) return {"/bin/sh", "-c", "exec \"$1\"", "sh"};
    return {"/bin/sh", "-c", "exec \"$0\"", program};
}

Run one_run(const std::filesystem::path& home, bool compared, const char* program) {
    wyvel::e2e::TestDaemon daemon(
        {.home = home, .env = {{"WYVEL_LOG", "warn"}}, .launcher = launcher_for(compared, program)});
    if (!daemon.healthy()) return {};
    Run run;
    run.start_ms = std::chrono::duration<double, std::milli>(daemon.time_to_healthy()).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
    run.rss_kib = resident_kib(daemon.process().pid());
    return run;
}

// nginx answering every request on a Unix socket, in a fresh folder: its start to first answer.
double nginx_start_ms(const char* nginx) {
    wyvel::testing::TempFolder dir;
    const auto socket = dir.path() / "nginx.sock";
    wyvel::testing::write_file(
        dir.path() / "nginx.conf",
        std::string(::geteuid() == 0 ? "user root;\n" : "") + "daemon off;\npid " + (dir.path() / "nginx.pid").string() +
            ";\nerror_log " + (dir.path() / "error.log").string() + " error;\nevents {}\nhttp {\n  access_log off;\n" +
            "  client_body_temp_path " + dir.path().string() + ";\n  server {\n    listen unix:" + socket.string() +
            ";\n    location / { return 200 '{\"ok\":true}'; }\n  }\n}\n");
    const auto started = std::chrono::steady_clock::now();
    wyvel::e2e::Child server({{nginx, "-p", dir.path().string(), "-c", (dir.path() / "nginx.conf").string()}, {}});
    const auto deadline = started + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !server.wait(std::chrono::milliseconds(0))) {
        if (wyvel::e2e::health_answers(socket))
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // as TestDaemon asks wyveld
    }
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* what, std::vector<double> starts, double anchor) {
    std::sort(starts.begin(), starts.end());
    std::printf("start to first /v1/health answer, %s: median %.1f ms (min %.1f, max %.1f, %zu runs)", what,
                starts[starts.size() / 2], starts.front(), starts.back(), starts.size());
    if (anchor > 0) std::printf(", %.1fx nginx's", starts[starts.size() / 2] / anchor);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* nginx = "/usr/sbin/nginx";
    const bool anchored = ::access(nginx, X_OK) == 0;
    const char* before = std::getenv("BENCH_BEFORE");
    struct Runs {
        std::vector<double> fresh, warm;
        std::vector<long> rss;
    } now, earlier;
    std::vector<double> anchor;
    for (int i = 0; i < runs; ++i) {
        if (anchored) {
            const auto ms = nginx_start_ms(nginx);
            if (ms < 0) {
                std::fprintf(stderr, "run %d: nginx did not answer\n", i + 1);
                return 1;
            }
            anchor.push_back(ms);
        }
        for (const char* program : {static_cast<const char*>(nullptr), before}) {
            wyvel::testing::TempFolder home;
            auto first = one_run(home.path(), before != nullptr, program);
            auto again = one_run(home.path(), before != nullptr, program);
            if (first.start_ms < 0 || again.start_ms < 0) {
                std::fprintf(stderr, "run %d: %s did not answer /v1/health\n", i + 1, program ? program : "wyveld");
                return 1;
            }
            auto& into = program ? earlier : now;
            into.fresh.push_back(first.start_ms);
            into.warm.push_back(again.start_ms);
            into.rss.push_back(again.rss_kib);
            if (!before) break;
        }
    }
    const double nginx_ms = anchored ? median(anchor) : -1;
    if (anchored) std::printf("nginx, start to first answer on a Unix socket: median %.1f ms\n", nginx_ms);
    else std::printf("nginx is not installed: no anchor\n");
    auto report = [&](const char* which, Runs& runs) {
        if (which) std::printf("%s:\n", which);
        print("fresh data folder", runs.fresh, nginx_ms);
        print("warm", runs.warm, nginx_ms);
        std::sort(runs.rss.begin(), runs.rss.end());
        std::printf("resident memory at idle: median %ld KiB (min %ld, max %ld)\n", runs.rss[runs.rss.size() / 2],
                    runs.rss.front(), runs.rss.back());
    };
    report(before ? "this build" : nullptr, now);
    if (before) {
        report(before, earlier);
        std::printf("this build / the earlier one: fresh %.2fx, warm %.2fx\n", median(now.fresh) / median(earlier.fresh),
                    median(now.warm) / median(earlier.warm));
    }
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load)) std::printf("load average: %s", text);
        std::fclose(load);
    }
    return 0;
}
