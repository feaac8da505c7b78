#include "tests/support/test_daemon.hpp"

#include "tests/support/free_port.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace wyvel::e2e {
namespace {

constexpr uid_t unprivileged_id = 65534;
// Enough of a log's end to show why a test failed.
constexpr std::size_t shown_log_bytes = 32 * 1024;

} // namespace

bool health_answers(const fs::path& socket_path) {
    sockaddr_un addr{};
    if (socket_path.native().size() >= sizeof addr.sun_path) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET /v1/health HTTP/1.1\r\nHost: wyveld\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[64];
            const auto n = ::read(fd, buffer, sizeof buffer);
            ok = n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200");
        }
    }
    ::close(fd);
    return ok;
}

std::string reachable_program(const std::string& path, const std::vector<std::string>& prefix) {
    if (prefix.empty()) return path;
    // A checkout under a private folder (root's home, say) is out of the user's reach: then a copy
    // in the temporary folder is used, made once per program.
    static std::mutex mutex;
    static std::map<std::string, std::string> reachable;
    std::lock_guard lock(mutex);
    if (auto known = reachable.find(path); known != reachable.end()) return known->second;
    auto argv = prefix;
    argv.insert(argv.end(), {"/usr/bin/test", "-x", path});
    Child probe({argv, {}});
    std::string usable = path;
    if (probe.wait(10s) != 0) {
        static TempFolder copies;
        fs::permissions(copies.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        const auto copy = copies / fs::path(path).filename();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        usable = copy.string();
    }
    reachable.emplace(path, usable);
    return usable;
}

namespace {

std::string tail(const std::string& text) {
    if (text.size() <= shown_log_bytes) return text;
    return "[...]\n" + text.substr(text.size() - shown_log_bytes);
}

} // namespace

std::vector<std::string> as_unprivileged_user() {
    if (::geteuid() != 0) return {};
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(unprivileged_id),
            "--regid=" + std::to_string(unprivileged_id), "--clear-groups", "--"};
}

TestDaemon::TestDaemon(DaemonOptions options) : options_(std::move(options)) {
    if (options_.home.empty()) {
        own_home_.emplace();
        home_ = own_home_->path();
    } else {
        home_ = options_.home;
        fs::create_directories(home_);
    }
    if (options_.config) testing::write_file(home_ / "config.toml", *options_.config);

    // Ports the system picks can't clash with daemons of tests beside this one; the start line
    // says which it bound. DNS needs one known before the start.
    std::map<std::string, std::optional<std::string>> env{
        {"WYVEL_HOME", home_.string()},
        {"WYVEL_HTTP_PORT", "0"},
        {"WYVEL_HTTPS_PORT", "0"},
        {"WYVEL_DNS_PORT", std::to_string(free_loopback_port())},
        {"WYVEL_DUMPS_PORT", "0"},
        {"WYVEL_OTLP_PORT", "0"},
        {"WYVEL_ENDPOINT_PORT", std::to_string(free_loopback_port())},
        // Tests never reach a publisher.
        {"WYVEL_OFFLINE", "1"},
        {"WYVEL_LOG", std::nullopt},
        {"WYVEL_LAUNCHD", std::nullopt},
    };
    if (options_.unprivileged) user_prefix_ = as_unprivileged_user();
    if (!user_prefix_.empty()) {
        fs::create_directories(home_);
        if (::chown(home_.c_str(), unprivileged_id, unprivileged_id) != 0) {
            throw std::runtime_error("couldn't hand " + home_.string() + " to the unprivileged user");
        }
        // The test user's home is out of its reach.
        env["HOME"] = home_.string();
        env["XDG_DATA_HOME"] = (home_ / "xdg").string();
    }
    for (const auto& [name, value] : options_.env) env[name] = value;

    auto argv = user_prefix_;
    argv.insert(argv.end(), options_.launcher.begin(), options_.launcher.end());
    argv.push_back(reachable_program(WYVELD_PATH, user_prefix_));
    const auto started = std::chrono::steady_clock::now();
    process_ = std::make_unique<Child>(ChildOptions{std::move(argv), std::move(env)});
    if (!options_.wait_healthy) return;

    const auto deadline = started + options_.start_limit;
    while (std::chrono::steady_clock::now() < deadline && !process_->wait(0ms)) {
        if (user_prefix_.empty() ? health_answers(socket()) : call("GET", "/v1/health").status == 200) {
            healthy_ = true;
            time_to_healthy_ = std::chrono::steady_clock::now() - started;
            return;
        }
        std::this_thread::sleep_for(user_prefix_.empty() ? 2ms : 20ms);
    }
}

TestDaemon::~TestDaemon() {
    if (!stop()) {
        process_->signal(SIGKILL);
        process_->wait(5s);
    }
    if (::testing::Test::HasFailure()) {
        std::cerr << "--- wyveld (home " << home_.string() << ") printed:\n"
                  << tail(process_->out()) << "--- and on standard error:\n"
                  << tail(process_->err()) << "---\n";
    }
}

Answer TestDaemon::call(const std::string& method, const std::string& path, const std::string& body) const {
    return api_call(home_, method, path, body, user_prefix_);
}

CurlRun TestDaemon::curl(const std::vector<std::string>& args) const {
    return curl_socket(socket(), args, user_prefix_);
}

std::unique_ptr<Child> TestDaemon::follow_events(std::chrono::seconds limit) const {
    auto stream = std::make_unique<Child>(ChildOptions{
        as_daemon_user({"/usr/bin/curl", "-sSN", "--max-time", std::to_string(limit.count()), "--unix-socket",
                        socket().string(), "http://wyveld/v1/events"}),
        {}});
    // The daemon greets a stream once it is subscribed; before that, events would be missed.
    if (!stream->wait_for_output(": connected\n", std::min<std::chrono::milliseconds>(limit, 30s))) {
        ADD_FAILURE() << "the event stream did not open: " << stream->out() << stream->err();
    }
    return stream;
}

std::vector<std::string> TestDaemon::as_daemon_user(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), user_prefix_.begin(), user_prefix_.end());
    return argv;
}

std::optional<int> TestDaemon::stop(std::optional<std::chrono::milliseconds> limit) {
    if (auto ended = process_->wait(0ms)) return ended;
    process_->signal(SIGTERM);
    return process_->wait(limit.value_or(options_.stop_limit));
}

std::uint16_t TestDaemon::started_port(const std::string& key, const std::string& line_text) const {
    const auto out = process_->out();
    const auto line = out.find(line_text);
    if (line == std::string::npos) return 0;
    const auto end = out.find('\n', line);
    const auto at = out.find(" " + key + "=", line);
    if (at == std::string::npos || at > end) return 0;
    return static_cast<std::uint16_t>(std::stoul(out.substr(at + key.size() + 2)));
}

} // namespace wyvel::e2e
