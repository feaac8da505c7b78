// Queries per second of wyveld's DNS server against dnsmasq answering the same domain on the same
// machine, both measured with dnsperf over UDP.
// Usage: dns_bench [seconds]   (default 5)
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace wyvel::e2e;

// Candidates are tried in order and the first one this user may execute wins, so list the
// preferred path first.
std::optional<std::string> find_program(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// dnsperf's "Queries per second" for the server on `port`; nothing when it didn't run.
std::optional<double> measure(const std::string& dnsperf, std::uint16_t port, const fs::path& queries, int seconds) {
    // Both servers are measured with this same command: 4 clients, at most 200 queries
    // outstanding, for `seconds` seconds. The shell folds stderr into the pipe, so dnsperf's own
    // errors end up in `output` too.
    const std::string command = dnsperf + " -s 127.0.0.1 -p " + std::to_string(port) + " -d " + queries.string() +
                                " -l " + std::to_string(seconds) + " -c 4 -q 200 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::optional<double> qps;
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
        double value = 0;
        // The leading blank in the format matches any indentation, and a line that doesn't fit
        // leaves `qps` as it was.
        if (std::sscanf(line, "  Queries per second: %lf", &value) == 1) qps = value;
    }
    ::pclose(pipe);
    if (!qps) std::fprintf(stderr, "dnsperf printed no rate:\n%s", output.c_str());
    return qps;
}

// Waits until the server on `port` answers one query, so start-up time isn't measured.
bool wait_answering(const std::string& dnsperf, std::uint16_t port, const fs::path& queries) {
    // Each try is itself a one-second dnsperf run, so this can take far longer than the 50 pauses
    // of 100 ms. A rate of 0 means dnsperf ran but got no answers, and counts as not ready.
    for (int i = 0; i < 50; ++i) {
        auto qps = measure(dnsperf, port, queries, 1);
        if (qps && *qps > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Text that isn't a number becomes 0 in atoi and is raised to 1, so "abc" measures for one
    // second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto dnsperf = find_program({"/usr/bin/dnsperf", "/usr/local/bin/dnsperf"});
    auto dnsmasq = find_program({"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq"});
    // A missing tool ends the run with 0: skipped, not failed.
    if (!dnsperf || !dnsmasq) {
        std::printf("skipped: %s is not installed\n", !dnsperf ? "dnsperf" : "dnsmasq");
        return 0;
    }

    TempFolder dir;
    const fs::path queries = dir / "queries";
    {
        // The block closes the stream, so the queries are on file before dnsperf reads them.
        std::ofstream out(queries);
        for (const char* name : {"shop.test", "api.shop.test", "blog.test", "Mixed.Case.Test"}) out << name << " A\n";
        out << "shop.test AAAA\nshop.test MX\n";
    }
    const auto wyveld_port = free_loopback_port();
    const auto dnsmasq_port = free_loopback_port();
    if (!wyveld_port || !dnsmasq_port) return 1;

    // Each server lives in its own block, so wyveld's object is destroyed before dnsmasq's is
    // created.
    std::optional<double> ours;
    {
        TestDaemon wyveld({.env = {{"WYVEL_DNS_PORT", std::to_string(wyveld_port)}, {"WYVEL_LOG", "warn"}}});
        if (wyveld.healthy() && wait_answering(*dnsperf, wyveld_port, queries)) {
            ours = measure(*dnsperf, wyveld_port, queries, seconds);
        }
    }
    std::optional<double> theirs;
    {
        // The options keep the machine's own resolver, hosts file and configuration out, and
        // answer every name under .test with 127.0.0.1.
        Child server({{*dnsmasq, "--no-daemon", "--port=" + std::to_string(dnsmasq_port), "--listen-address=127.0.0.1",
                       "--bind-interfaces", "--address=/test/127.0.0.1", "--no-resolv", "--no-hosts",
                       "--conf-file=/dev/null"},
                      {}});
        if (wait_answering(*dnsperf, dnsmasq_port, queries)) {
            theirs = measure(*dnsperf, dnsmasq_port, queries, seconds);
        }
    }

    if (!ours || !theirs) {
        std::fprintf(stderr, "%s did not answer\n", !ours ? "wyveld" : "dnsmasq");
        return 1;
    }
    std::printf("wyveld:  %.0f queries per second\n", *ours);
    std::printf("dnsmasq: %.0f queries per second\n", *theirs);
    // Above 1 wyveld is faster: 150000 against 100000 prints 1.50.
    std::printf("ratio wyveld/dnsmasq: %.2f\n", *ours / *theirs);
    return 0;
}
