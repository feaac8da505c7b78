#pragma once
// The real wyveld for one test: a temporary home, free ports, no downloads. It prints its log when
// the test has failed, and is stopped with the object.

#include "tests/support/api_call.hpp"
#include "tests/support/child.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::e2e {

// Every member has a default, so a designated initializer may leave any out.
struct DaemonOptions {
    // The data folder; empty for a fresh temporary one, removed with the daemon.
    fs::path home{};
    // Variables set over the defaults (a nullopt value removes one).
    std::map<std::string, std::optional<std::string>> env{};
    // Written to config.toml before the start.
    std::optional<std::string> config{};
    // Under root, runs the daemon as an unprivileged user, for servers that refuse root.
    bool unprivileged = false;
    // A program the daemon starts through, which runs it in its place (prlimit with its limits).
    std::vector<std::string> launcher{};
    // Off for a daemon expected to end or fail at its start.
    bool wait_healthy = true;
    std::chrono::milliseconds start_limit = 20s;
    std::chrono::milliseconds stop_limit = 20s;
};

class TestDaemon {
public:
    // Starts the daemon and, unless told otherwise, waits for GET /v1/health to answer.
    explicit TestDaemon(DaemonOptions options = {});
    ~TestDaemon();
    TestDaemon(const TestDaemon&) = delete;
    TestDaemon& operator=(const TestDaemon&) = delete;

    // Whether GET /v1/health answered within the start limit.
    bool healthy() const { return healthy_; }
    // From the start to the first health answer.
    std::chrono::steady_clock::duration time_to_healthy() const { return time_to_healthy_; }

    const fs::path& home() const { return home_; }
    fs::path socket() const { return api_socket(home_); }
    // The ports the daemon reported at its start; 0 until it has (or when its log filter hides them).
    std::uint16_t http_port() const { return started_port("http"); }
    std::uint16_t https_port() const { return started_port("https"); }
    std::uint16_t dns_port() const { return started_port("dns"); }
    // The listener that sharing tunnels forward to; 0 until it is bound.
    std::uint16_t share_port() const { return started_port("share_port", "share listener ready"); }
    // The dump collector, which takes the monitor agents' batches; 0 until it listens.
    std::uint16_t dumps_port() const { return started_port("port", "dump collector listening"); }

    // A request as the daemon's user; a body is sent as JSON.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") const;
    // curl on the daemon's socket, for requests that need more than `call`.
    CurlRun curl(const std::vector<std::string>& args) const;
    // curl following GET /v1/events, once the stream is subscribed; its output is the stream.
    std::unique_ptr<Child> follow_events(std::chrono::seconds limit = 30s) const;
    // `argv` as run by the daemon's user.
    std::vector<std::string> as_daemon_user(std::vector<std::string> argv) const;

    Child& process() { return *process_; }
    // Asks the daemon to stop (SIGTERM) and waits up to `limit`: its exit status, nullopt when it
    // is still running.
    std::optional<int> stop(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    std::uint16_t started_port(const std::string& key, const std::string& line = "wyveld starting") const;

    DaemonOptions options_;
    std::optional<TempFolder> own_home_;
    fs::path home_;
    std::vector<std::string> user_prefix_;
    std::unique_ptr<Child> process_;
    bool healthy_ = false;
    std::chrono::steady_clock::duration time_to_healthy_{};
};

// A command prefix that runs a program as an unprivileged user (through setpriv); empty unless
// this process runs as root.
std::vector<std::string> as_unprivileged_user();
// `path` as the user of `prefix` (from as_unprivileged_user) can run it.
std::string reachable_program(const std::string& path, const std::vector<std::string>& prefix);

// One GET /v1/health over a Unix socket answered 200, in this process: cheap enough to ask every
// few milliseconds.
bool health_answers(const fs::path& socket_path);

} // namespace wyvel::e2e
