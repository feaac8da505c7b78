// Throughput of wyveld's API socket and of its HTTPS listener, with nginx serving the same on this
// machine in the same run: GET /v1/health answers per second on 1 and 16 keep-alive connections
// (nginx answers a fixed JSON body on a Unix socket), and full TLS handshakes per second (no
// session reuse) from 1 and 8 clients, both servers presenting the same P-256 leaf. Then GET /v1/state
// with 100 parked sites, the answer every client fetches again after each state event: calls per
// second and the p50/p99 latency on 1 and 16 connections.
// Usage: api_bench [seconds per measurement]   (default 3)
#include "bench/http_answer.hpp"
#include "bench/nginx_anchor.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wyvel::e2e;
using Clock = std::chrono::steady_clock;

int connect_unix(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// One 200 answer off a keep-alive connection. False on any failure or other status.
bool read_answer(int fd, std::string& pending) { return wyvel::bench::read_answer_status(fd, pending) == 200; }

// Runs `clients` threads of `work` (which does one unit and says whether it succeeded) for
// `seconds`; units per second, or nothing when any unit failed.
std::optional<double> rate(int clients, int seconds, const std::function<std::function<bool()>()>& make_work) {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    const auto began = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            auto work = make_work();
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!work()) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            done += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    if (failed) return std::nullopt;
    return static_cast<double>(done) / elapsed;
}

std::optional<double> health_rate(const fs::path& socket, const std::string& target, int connections, int seconds) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: wyveld\r\n\r\n";
    return rate(connections, seconds, [&]() -> std::function<bool()> {
        auto fd = std::make_shared<int>(connect_unix(socket));
        auto pending = std::make_shared<std::string>();
        return [fd, pending, &request] {
            if (*fd < 0) return false;
            if (::write(*fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
            return read_answer(*fd, *pending);
        };
    });
}

std::optional<double> handshake_rate(std::uint16_t port, const std::string& server_name, int clients, int seconds) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // Full handshakes only: nothing to resume from.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    auto result = rate(clients, seconds, [&]() -> std::function<bool()> {
        return [&] {
            int fd = connect_loopback(port);
            if (fd < 0) return false;
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            SSL_set_tlsext_host_name(ssl, server_name.c_str());
            const bool ok = SSL_connect(ssl) == 1;
            if (ok) SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
            ERR_clear_error();
            return ok;
        };
    });
    SSL_CTX_free(context);
    return result;
}

struct Latencies {
    double rate = 0;
    double p50_ms = 0;
    double p99_ms = 0;
};

// Like health_rate, keeping each call's latency for the percentiles.
std::optional<Latencies> state_latencies(const fs::path& socket, int connections, int seconds) {
    const std::string request = "GET /v1/state HTTP/1.1\r\nHost: wyveld\r\n\r\n";
    std::mutex lock;
    std::vector<double> all;
    auto calls = rate(connections, seconds, [&]() -> std::function<bool()> {
        struct Connection {
            int fd = -1;
            std::string pending;
            std::vector<double> mine;
            std::mutex* lock = nullptr;
            std::vector<double>* all = nullptr;
            ~Connection() {
                if (fd >= 0) ::close(fd);
                std::lock_guard hold(*lock);
                all->insert(all->end(), mine.begin(), mine.end());
            }
        };
        auto c = std::make_shared<Connection>();
        c->fd = connect_unix(socket);
        c->lock = &lock;
        c->all = &all;
        return [c, &request] {
            if (c->fd < 0) return false;
            const auto began = Clock::now();
            if (::write(c->fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
            if (!read_answer(c->fd, c->pending)) return false;
            c->mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
            return true;
        };
    });
    if (!calls || all.empty()) return std::nullopt;
    std::sort(all.begin(), all.end());
    auto at = [&all](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    return Latencies{*calls, at(0.50), at(0.99)};
}

// `count` static sites under one parked folder; false when the daemon doesn't list them all.
bool park_sites(const TestDaemon& daemon, const fs::path& parked, int count) {
    for (int i = 0; i < count; ++i) {
        wyvel::testing::write_file(parked / ("site" + std::to_string(i)) / "index.html", "<p>site</p>\n");
    }
    const auto body = nlohmann::json{{"path", parked.string()}}.dump();
    if (daemon.call("POST", "/v1/park", body).status != 200) return false;
    const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
    return state.is_object() && state["sites"].size() == static_cast<std::size_t>(count);
}

std::string ratio(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b || *b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *a / *b);
    return text;
}

std::string figure(const std::optional<double>& value) {
    if (!value) return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", *value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::signal(SIGPIPE, SIG_IGN);  // a server that closes shows as a failed measurement
    const char* nginx = "/usr/sbin/nginx";
    if (::access(nginx, X_OK) != 0) {
        std::printf("skipped: nginx is not installed\n");
        return 0;
    }
    wyvel::testing::TempFolder dir;
    TestDaemon daemon({.env = {{"WYVEL_LOG", "info"}}});
    if (!daemon.healthy() || daemon.https_port() == 0) {
        std::fprintf(stderr, "wyveld did not answer:\n%s%s", daemon.process().out().c_str(),
                     daemon.process().err().c_str());
        return 1;
    }
    const auto api = daemon.socket();
    const auto home = daemon.home();
    const std::uint16_t our_https = daemon.https_port();
    // The leaf the daemon issues for the name is the one nginx presents too.
    const std::string name = "bench.test";
    if (!handshake_rate(our_https, name, 1, 1)) {
        std::fprintf(stderr, "wyveld refused the TLS handshake\n");
        return 1;
    }

    const auto nginx_socket = dir.path() / "nginx.sock";
    const auto nginx_port = free_loopback_port();
    {
        std::ofstream conf(dir.path() / "nginx.conf");
        conf << wyvel::bench::nginx_conf_head(dir.path())
             << "  server {\n    listen unix:" << nginx_socket.string() << ";\n"
             << "    location / { default_type application/json; return 200 '{\"ok\":true,\"version\":\"0.20.0\"}'; }\n  }\n"
             << "  server {\n    listen 127.0.0.1:" << nginx_port << " ssl;\n"
             << "    ssl_certificate " << (home / "certs" / (name + ".pem")).string() << ";\n"
             << "    ssl_certificate_key " << (home / "certs" / (name + ".key")).string() << ";\n"
             << "    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_session_cache off;\n    ssl_session_tickets off;\n"
             << "    return 200;\n  }\n}\n";
    }
    Child server({{nginx, "-p", dir.path().string(), "-c", (dir.path() / "nginx.conf").string()}, {}});
    bool nginx_up = false;
    for (int i = 0; i < 250 && !nginx_up; ++i) {
        int fd = connect_unix(nginx_socket);
        int tcp = connect_loopback(nginx_port);
        nginx_up = fd >= 0 && tcp >= 0;
        if (fd >= 0) ::close(fd);
        if (tcp >= 0) ::close(tcp);
        if (!nginx_up) std::this_thread::sleep_for(20ms);
    }
    if (!nginx_up) {
        std::fprintf(stderr, "nginx did not start:\n%s\n", server.err().c_str());
        return 1;
    }

    std::printf("GET /v1/health over the Unix socket (keep-alive), %d s each\n", seconds);
    std::optional<double> ours[2], theirs[2];
    const int connections[2] = {1, 16};
    for (int i = 0; i < 2; ++i) {
        ours[i] = health_rate(api, "/v1/health", connections[i], seconds);
        theirs[i] = health_rate(nginx_socket, "/", connections[i], seconds);
        std::printf("  %2d connections: wyveld %s, nginx %s, ratio wyveld/nginx %s\n", connections[i],
                    figure(ours[i]).c_str(), figure(theirs[i]).c_str(), ratio(ours[i], theirs[i]).c_str());
    }
    std::printf("  scaling 16/1: wyveld %s, nginx %s\n", ratio(ours[1], ours[0]).c_str(),
                ratio(theirs[1], theirs[0]).c_str());

    std::printf("TLS full handshakes (no resumption), %d s each\n", seconds);
    const int clients[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        ours[i] = handshake_rate(our_https, name, clients[i], seconds);
        theirs[i] = handshake_rate(nginx_port, name, clients[i], seconds);
        std::printf("  %d clients: wyveld %s, nginx %s, ratio wyveld/nginx %s\n", clients[i], figure(ours[i]).c_str(),
                    figure(theirs[i]).c_str(), ratio(ours[i], theirs[i]).c_str());
    }
    std::printf("  scaling 8/1: wyveld %s, nginx %s\n", ratio(ours[1], ours[0]).c_str(),
                ratio(theirs[1], theirs[0]).c_str());

    const int site_count = 100;
    if (!park_sites(daemon, dir.path() / "parked", site_count)) {
        std::fprintf(stderr, "wyveld did not list the %d parked sites\n", site_count);
        return 1;
    }
    std::printf("GET /v1/state with %d sites, %d s each\n", site_count, seconds);
    for (int n : connections) {
        const auto state = state_latencies(api, n, seconds);
        if (!state) {
            std::printf("  %2d connections: failed\n", n);
            continue;
        }
        std::printf("  %2d connections: %.0f calls/s, p50 %.2f ms, p99 %.2f ms\n", n, state->rate, state->p50_ms,
                    state->p99_ms);
    }
    return 0;
}
