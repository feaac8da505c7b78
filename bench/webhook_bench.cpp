// Webhook intake: signed GitHub-style pushes (about 3 KB, each with its own delivery id) POSTed to
// a caught webhook on the share listener, as a tunnel forwards them, by 1, 16 and 64 senders that
// keep their connections, and by 16 that open one per delivery, as a provider does. Each row shows
// deliveries per second, p50/p99 latency and the daemon's CPU per delivery (its own threads, from
// /proc), beside nginx answering the same POSTs with 204 in the same run. After each row the
// deliveries route must list every answered delivery it keeps (the newest 500 of a webhook) with
// no id missing between them and the first of the row; a row that loses one says so.
// Usage: webhook_bench [seconds per row]   (default WEBHOOK_BENCH_SECONDS, else 3)
#include "bench/http_answer.hpp"
#include "bench/nginx_anchor.hpp"
#include "bench/process_cpu.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wyvel::e2e;
using wyvel::bench::process_cpu_seconds;
using wyvel::bench::read_answer_status;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Used both to create each row's webhook and to sign its pushes. The two must stay equal, or the
// signatures would not match the secret the webhook was given.
const std::string secret = "bench-secret-0123456789";

// Signs the exact bytes of `body`, so it must be given the same string that is then sent:
// serializing the JSON again with other spacing would give another signature.
std::string hmac_hex(const std::string& body) {
    // The buffer has room for the longest digest OpenSSL makes; HMAC sets `size` to what it wrote,
    // 32 bytes for SHA-256, which become 64 hex digits.
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), tag, &size);
    std::string hex;
    // Two digits a byte keep leading zeros: the byte 10 becomes "0a", not "a".
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", tag[i]);
    return hex;
}

// A push of three commits, as GitHub sends one; `after` makes each body differ.
std::string push_body(const std::string& after) {
    // Numbers are padded with zeros on the left to the 40 characters of a commit id: i = 2 gives
    // 39 zeros and a 2. Empty lists are spelled json::array(), since bare braces would give null.
    json commits = json::array();
    for (int i = 0; i < 3; ++i)
        commits.push_back({{"id", fmt::format("{:0>40}", i)},
                           {"tree_id", fmt::format("{:0>40}", i + 10)},
                           {"distinct", true},
                           {"message", fmt::format("Change {} of the checkout page's totals", i)},
                           {"timestamp", "2026-12-30T03:00:00Z"},
                           {"url", fmt::format("https://example.com/acme/shop/commit/{:0>40}", i)},
                           {"author", {{"name", "Dev One"}, {"email", "dev@example.com"}, {"username", "devone"}}},
                           {"committer", {{"name", "Dev One"}, {"email", "dev@example.com"}, {"username", "devone"}}},
                           {"added", json::array()},
                           {"removed", json::array()},
                           {"modified", {"src/checkout/totals.php", "tests/checkout/TotalsTest.php"}}});
    json repository = {{"id", 123456789},
                       {"name", "shop"},
                       {"full_name", "acme/shop"},
                       {"private", true},
                       {"owner", {{"name", "acme"}, {"login", "acme"}, {"id", 4242}, {"type", "Organization"}}},
                       {"html_url", "https://example.com/acme/shop"},
                       {"description", "The shop's storefront and checkout"},
                       {"default_branch", "main"},
                       {"master_branch", "main"},
                       {"size", 20480},
                       {"stargazers_count", 12},
                       {"open_issues_count", 3}};
    json push = {{"ref", "refs/heads/main"},
                 {"before", fmt::format("{:0>40}", 9)},
                 {"after", after},
                 {"repository", repository},
                 {"pusher", {{"name", "devone"}, {"email", "dev@example.com"}}},
                 {"sender", {{"login", "devone"}, {"id", 777}, {"type", "User"}}},
                 {"created", false},
                 {"deleted", false},
                 {"forced", false},
                 {"compare", "https://example.com/acme/shop/compare/0000000009...0000000002"},
                 {"commits", commits},
                 {"head_commit", commits.back()}};
    // Indented by two spaces, which adds to the body's size; the hash and the Content-Length are
    // taken from this indented text.
    return push.dump(2);
}

// Builds the whole request, headers and body, as one string for a single send. The body is made
// once and then measured, signed and appended, so all three agree. `close` adds the header that
// asks for the connection to end after the answer.
std::string delivery_request(const std::string& host, const std::string& delivery, bool close) {
    // The last 12 characters of the delivery id, padded to 40, become `after`: "r1-003-000000042"
    // gives 28 zeros and "03-000000042". A shorter id such as "r1-first" is used whole. The
    // sender's last two digits and its counter remain, so bodies differ within a row, and their
    // length stays the same.
    const auto body = push_body(fmt::format("{:0>40}", delivery.substr(delivery.size() > 12 ? delivery.size() - 12 : 0)));
    return fmt::format("POST / HTTP/1.1\r\nHost: {}\r\nUser-Agent: GitHub-Hookshot/bench\r\nX-GitHub-Event: push\r\n"
                       "X-GitHub-Delivery: {}\r\nX-GitHub-Hook-ID: 4242\r\nX-Hub-Signature-256: sha256={}\r\n"
                       "Content-Type: application/json\r\nContent-Length: {}\r\n{}\r\n{}",
                       host, delivery, hmac_hex(body), body.size(), close ? "Connection: close\r\n" : "", body);
}

// Reads the state and then the parent's pid after the last ')', as the command name may itself
// hold spaces and parentheses: "12 (a b) S 1 ..." gives 1. A process that ended since it was
// listed leaves nothing to read and gives -1, which matches no real pid.
int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

// nginx's CPU: its master and the workers it started.
double tree_cpu_seconds(int pid) {
    // Workers are direct children because the config keeps the master in the foreground, so one
    // level of /proc is enough. A worker that exits between two readings takes its time out of the
    // sum.
    double total = process_cpu_seconds(pid);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const int child = std::atoi(name.c_str());
        if (parent_of(child) == pid) total += process_cpu_seconds(child);
    }
    return total;
}

// One run against one server. Only answers with the expected status count for the rate, the
// percentiles and `delivered`; `refused` counts answers with another status, and `broken` counts
// requests that got no status at all.
struct Row {
    double rate = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    double cpu_ms = 0;  // per delivery
    long answered = 0;
    long refused = 0;
    long broken = 0;
    std::set<std::string> delivered;  // answered 200
};

// `senders` threads POST for `seconds`, each on one kept connection or on one per delivery.
Row run_row(std::uint16_t port, const std::string& host, const std::string& tag, int senders, bool reconnect,
            int seconds, int expected, const std::function<double()>& cpu) {
    // The flag only tells senders to stop and carries no data, so relaxed loads are enough;
    // results are handed over under `lock` and by the joins.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    Row row;
    std::vector<std::thread> threads;
    // Read before any sender starts and again after all have joined, so the difference covers
    // every request of the row.
    const double cpu_before = cpu();
    const auto began = Clock::now();
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            // Each sender gathers its figures in its own lists and merges them once at the end, so
            // the senders don't wait on each other's lock while being measured.
            std::vector<double> mine;
            std::vector<std::string> ok;
            long refused = 0, broken = 0;
            int fd = -1;
            std::string pending;
            // `n` grows after failures too, so no delivery id is used twice and a failed request
            // is not sent again under its old id.
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                const auto delivery = fmt::format("{}-{:03}-{:09}", tag, s, n);
                // Built and signed before the clock is read: this work is outside the latency but
                // inside the row's elapsed time, so it does lower the rate for both servers.
                const auto request = delivery_request(host, delivery, reconnect);
                const auto sent = Clock::now();
                // Connecting comes after the clock is read, so rows that open a connection per
                // delivery have it in their latency.
                if (fd < 0) {
                    fd = connect_loopback(port);
                    // Bytes left over from the previous connection must not be read as the start
                    // of an answer on the new one.
                    pending.clear();
                }
                int status = 0;
                // A failed connect or a short send leaves `status` at 0, and the request then
                // counts as broken without waiting for an answer.
                if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(request.size()))
                    status = read_answer_status(fd, pending);
                if (status == expected) {
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    ok.push_back(delivery);
                } else if (status != 0) {
                    ++refused;
                } else {
                    ++broken;
                }
                // After a failure the connection may hold half a request or half an answer, so it
                // is dropped even in rows that keep theirs; the next turn opens a new one.
                if (reconnect || status == 0) {
                    if (fd >= 0) ::close(fd);
                    fd = -1;
                }
                // A sender gives up at its 101st broken request, so a dead server doesn't keep it
                // spinning until the row ends.
                if (broken > 100) break;
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard hold(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            row.delivered.insert(ok.begin(), ok.end());
            row.refused += refused;
            row.broken += broken;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the joins: requests under way at the stop are still counted, so the time they
    // took must be as well.
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const double used = cpu() - cpu_before;
    row.answered = static_cast<long>(latencies.size());
    row.rate = static_cast<double>(row.answered) / elapsed;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // The sample at q times the count, rounded down and held to the last index: of 150
        // samples, p50 is index 75 and p99 index 148. The list must be sorted and not empty.
        auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
        row.p50_ms = at(0.50);
        row.p99_ms = at(0.99);
        // All the CPU of the row is shared among the answered deliveries alone, so refused and
        // broken ones raise this figure. With no answers it stays 0.
        row.cpu_ms = used * 1000.0 / static_cast<double>(row.answered);
    }
    return row;
}

struct Kept {
    std::uint64_t count = 0;                  // as GET /v1/webhooks counts them
    std::vector<std::pair<std::uint64_t, std::string>> newest;  // id and delivery id, newest first
};

Kept kept_deliveries(const TestDaemon& daemon, const std::string& webhook) {
    Kept kept;
    // Parsing without exceptions turns a malformed body into a value that is not an array. `kept`
    // then stays empty, and the callers report the shortfall.
    auto list = json::parse(daemon.call("GET", "/v1/webhooks/" + webhook + "/deliveries?limit=500").body, nullptr, false);
    if (list.is_array())
        for (const auto& item : list)
            kept.newest.emplace_back(item.value("id", std::uint64_t{0}), item.value("eventId", std::string()));
    auto views = json::parse(daemon.call("GET", "/v1/webhooks").body, nullptr, false);
    if (views.is_array())
        for (const auto& view : views)
            if (view.value("id", "") == webhook) kept.count = view.value("deliveries", std::uint64_t{0});
    return kept;
}

// What the log shows of a row that began after delivery `first`: empty when nothing is missing.
std::string missing(const Kept& kept, std::uint64_t first, const Row& row) {
    const auto sent = static_cast<std::uint64_t>(row.answered + row.refused + row.broken);
    // The one more is the delivery sent before the row to see that the webhook runs: 120 answers
    // must leave 121 kept, 9000 must leave 500.
    const auto window = std::min<std::uint64_t>(static_cast<std::uint64_t>(row.answered) + 1, 500);
    std::vector<std::string> problems;
    if (kept.count != window) problems.push_back(fmt::format("the webhook counts {} kept, not {}", kept.count, window));
    if (kept.newest.size() != window) problems.push_back(fmt::format("the route lists {}, not {}", kept.newest.size(), window));
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i < kept.newest.size(); ++i) {
        const auto& [id, delivery] = kept.newest[i];
        // Ids fall by one down the list, so a larger step is a hole: 12, 11, 8 has lost two, 11 -
        // 8 - 1. Only holes between listed ids are seen here; the checks of the counts cover the
        // rest.
        if (i > 0 && kept.newest[i - 1].first != id + 1) lost += kept.newest[i - 1].first - id - 1;
        // The delivery before the row is not in `row.delivered`, so it is let through by its id.
        if (id != first && !row.delivered.contains(delivery)) problems.push_back("an unanswered delivery " + delivery + " is kept");
    }
    if (lost > 0) problems.push_back(fmt::format("{} ids missing among the newest", lost));
    // Every delivery took an id at its arrival, so the newest is `sent` ids past the first.
    if (!kept.newest.empty() && row.refused == 0 && row.broken == 0 && kept.newest.front().first != first + sent)
        problems.push_back(fmt::format("the newest id is {}, not {}", kept.newest.front().first, first + sent));
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    return text;
}

// Number and unit are joined into one string so that the table can pad them as a single column.
std::string figure(double value, const char* unit) { return fmt::format("{:.0f}{}", value, unit); }

} // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    // The argument wins over the environment. Text that is not a number reads as 0 and is raised
    // to 1, so a row lasts at least a second.
    if (const char* env = std::getenv("WEBHOOK_BENCH_SECONDS")) seconds = std::max(1, std::atoi(env));
    if (argc > 1) seconds = std::max(1, std::atoi(argv[1]));
    std::signal(SIGPIPE, SIG_IGN);
    const char* nginx = "/usr/sbin/nginx";
    // Without the anchor there is nothing to compare with, so the bench is skipped and exits with
    // success.
    if (::access(nginx, X_OK) != 0) {
        std::printf("skipped: nginx is not installed\n");
        return 0;
    }

    // Both folders are declared before the daemon and nginx that work in them, so they are
    // destroyed after both.
    TempFolder dir;
    TempFolder home;
    // The tunnel program's stand-in gives each started webhook its quick tunnel.
    fs::create_directories(home.path() / "bin");
    fs::copy_file(STAND_IN_PATH, home.path() / "bin" / "cloudflared");
    fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
    wyvel::testing::write_file(home.path() / "bin" / "cloudflared.hostname", "bench.example");
    // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
    wyvel::testing::write_file(dir.path() / "publishers.json",
                               json{{"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}}.dump());
    TestDaemon daemon({.home = home.path(), .env = {{"WYVEL_PUBLISHERS", (dir.path() / "publishers.json").string()}}});
    // The share listener's port may come later than the daemon's health, so it is awaited
    // separately; it reads 0 until then.
    if (!daemon.healthy() || !eventually([&] { return daemon.share_port() != 0; }, 10s)) {
        std::fprintf(stderr, "wyveld did not start its share listener:\n%s%s", daemon.process().out().c_str(),
                     daemon.process().err().c_str());
        return 1;
    }
    const auto share = daemon.share_port();
    const int daemon_pid = daemon.process().pid();

    const auto nginx_port = free_loopback_port();
    {
        // The inner block closes the file, which flushes the config to disk before nginx is
        // started on it. The last brace written closes the http block that the shared head left
        // open.
        std::ofstream conf(dir.path() / "nginx.conf");
        conf << wyvel::bench::nginx_conf_head(dir.path()) << "  client_body_buffer_size 64k;\n"
             << "  server {\n    listen 127.0.0.1:" << nginx_port << " backlog=4096;\n"
             << "    location / { return 204; }\n  }\n}\n";
    }
    Child server({{nginx, "-p", dir.path().string(), "-c", (dir.path() / "nginx.conf").string()}, {}});
    // A connect that succeeds shows that nginx is listening; without this wait, the first row
    // could count its start as broken requests.
    if (!eventually([&] {
            int fd = connect_loopback(nginx_port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }, 5s)) {
        std::fprintf(stderr, "nginx did not start:\n%s\n", server.err().c_str());
        return 1;
    }

    struct Shape {
        int senders;
        bool reconnect;
    };
    // Three rows show how kept connections scale, and the last repeats 16 senders with a
    // connection each time, so its difference from the second row is the cost of connecting.
    const Shape shapes[] = {{1, false}, {16, false}, {64, false}, {16, true}};
    std::printf("Webhook deliveries (signed ~%zu B pushes) to a caught webhook, %d s a row; nginx answers 204\n",
                push_body(std::string(40, '0')).size(), seconds);
    std::printf("%-22s %10s %8s %8s %9s | %10s %8s %8s %9s | %6s | %s\n", "senders", "wyveld", "p50 ms", "p99 ms",
                "CPU ms/d", "nginx", "p50 ms", "p99 ms", "CPU ms/r", "ratio", "log");
    // A loss is remembered rather than ending the run, so the remaining rows are still measured
    // and printed.
    bool lost_any = false;
    int row_number = 0;
    for (const auto& shape : shapes) {
        ++row_number;
        // Each row gets a webhook of its own, so the kept count starts from nothing and earlier
        // rows can't fill the window being checked.
        auto created = daemon.call("POST", "/v1/webhooks", json{{"provider", "github"}, {"secret", secret}}.dump());
        const auto webhook = json::parse(created.body, nullptr, false).value("id", std::string());
        if (created.status != 200 || webhook.empty()) {
            std::fprintf(stderr, "wyveld did not create the webhook: %s\n", created.body.c_str());
            return 1;
        }
        // Every row posts to the same port and path, so the webhook's id in the Host header is
        // what tells them apart.
        const auto host = webhook + ".webhook.wyvel.invalid";
        // The first delivery once the webhook runs; the row's ids follow its own.
        const auto tag = fmt::format("r{}", row_number);
        // Each try opens a new connection and sends the same delivery id, until one is answered
        // with 200.
        bool running = eventually([&] {
            int fd = connect_loopback(share);
            std::string pending;
            const auto request = delivery_request(host, tag + "-first", false);
            int status = 0;
            if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
                status = read_answer_status(fd, pending);
            if (fd >= 0) ::close(fd);
            return status == 200;
        }, 10s);
        const auto before = kept_deliveries(daemon, webhook);
        // Exactly one kept delivery is required, because the later check allows for one beyond the
        // row's own.
        if (!running || before.newest.size() != 1) {
            std::fprintf(stderr, "the webhook did not take its first delivery\n");
            return 1;
        }
        const auto first = before.newest.front().first;

        auto ours = run_row(share, host, tag, shape.senders, shape.reconnect, seconds, 200,
                            [&] { return process_cpu_seconds(daemon_pid); });
        // Runs after the daemon's turn, not beside it, so the two servers don't compete for the
        // processor.
        auto theirs = run_row(nginx_port, "bench.example", tag + "n", shape.senders, shape.reconnect, seconds, 204,
                              [&] { return tree_cpu_seconds(server.pid()); });
        const auto problems = missing(kept_deliveries(daemon, webhook), first, ours);
        lost_any = lost_any || !problems.empty();
        const auto label = fmt::format("{:2d} {}", shape.senders, shape.reconnect ? "new conn each" : "kept conns");
        // The ratio is the daemon's rate over nginx's: 30000 against 40000 prints 0.75, and 0 is
        // printed when nginx answered nothing. The strings made in the arguments live until printf
        // returns, so their c_str() pointers hold.
        std::printf("%-22s %10s %8.2f %8.2f %9.3f | %10s %8.2f %8.2f %9.3f | %6.2f | %ld answered%s%s\n", label.c_str(),
                    figure(ours.rate, "/s").c_str(), ours.p50_ms, ours.p99_ms, ours.cpu_ms,
                    figure(theirs.rate, "/s").c_str(), theirs.p50_ms, theirs.p99_ms, theirs.cpu_ms,
                    theirs.rate > 0 ? ours.rate / theirs.rate : 0.0, ours.answered,
                    ours.refused + ours.broken > 0 ? fmt::format(", {} refused, {} broken", ours.refused, ours.broken).c_str() : "",
                    problems.empty() ? fmt::format(", newest {} all kept", std::min<long>(ours.answered + 1, 500)).c_str()
                                     : (", LOST: " + problems).c_str());
    }
    // Only a problem in the deliveries log fails the run here; refused and broken requests are
    // shown in their row but don't by themselves change the exit code.
    if (lost_any) {
        std::printf("wyveld lost answered deliveries\n");
        return 1;
    }
    return 0;
}
