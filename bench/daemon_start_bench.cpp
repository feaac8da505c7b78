// Time from starting wyveld to its first /v1/health answer, and its resident memory once idle.
// Usage: daemon_start_bench [runs]   (default 5)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool health_answers(const fs::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /v1/health HTTP/1.1\r\nHost: wyveld\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[512];
            auto n = ::read(fd, buffer, sizeof buffer);
            ok = n > 12 && std::string(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
        }
    }
    ::close(fd);
    return ok;
}

long resident_kib(pid_t pid) {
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

Run one_run(const std::string& daemon) {
    char pattern[] = "/tmp/wyvel-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return {};
    const fs::path home = pattern;
    ::setenv("WYVEL_HOME", home.c_str(), 1);
    ::setenv("WYVEL_HTTP_PORT", "0", 1);
    ::setenv("WYVEL_HTTPS_PORT", "0", 1);
    ::setenv("WYVEL_LOG", "warn", 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(daemon.c_str()), nullptr};
    pid_t pid = -1;
    const auto began = Clock::now();
    Run run;
    if (posix_spawn(&pid, daemon.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        const auto socket_path = home / "run" / "wyveld.sock";
        while (Clock::now() - began < std::chrono::seconds(20)) {
            if (health_answers(socket_path)) {
                run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
        run.rss_kib = resident_kib(pid);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ec;
    fs::remove_all(home, ec);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> starts;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        auto run = one_run(WYVELD_PATH);
        if (run.start_ms < 0) {
            std::fprintf(stderr, "run %d: wyveld did not answer /v1/health\n", i + 1);
            return 1;
        }
        starts.push_back(run.start_ms);
        rss.push_back(run.rss_kib);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(rss.begin(), rss.end());
    std::printf("start to first /v1/health answer: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
                starts[starts.size() / 2], starts.front(), starts.back(), runs);
    std::printf("resident memory at idle: median %ld KiB (min %ld, max %ld)\n", rss[rss.size() / 2], rss.front(),
                rss.back());
    return 0;
}
