// The Monitor's history writer on a growing monitor.db, a PHP hello page's trace, exchange and
// execution a request:
// (1) saved 500 to a transaction as the writer does, with the execution ids the PHP agent sends
//     (time first) beside random ones: the writer thread's CPU per request;
// (2) the daemon's writer task with its queue kept full: requests saved per second;
// (3) the same task offered requests at a steady rate, in groups 5 ms apart as the collector
//     queues them: the share saved, the rest turned away by the full queue.
//   build/bin/history_write_bench [requests] [offered] [rate]   (default 300000 2000000 16000;
//   offered 0 runs (1) alone)
//   BENCH_CAP_MB: the history's cap (default 1024, the setting's own)
//   BENCH_BODY_BYTES: the page's size (default 12, "<p>hello</p>")
#include "core/base/time.hpp"
#include "core/monitor/analysis.hpp"
#include "core/monitor/history/history_db.hpp"
#include "core/monitor/intake.hpp"
#include "core/store/store_handle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace {

using namespace wyvel;
using namespace wyvel::monitor;
using Clock = std::chrono::steady_clock;

// The writer's own thread: building the items isn't its work.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string page_body() {
    const char* given = std::getenv("BENCH_BODY_BYTES");
    const std::size_t size = given ? std::strtoull(given, nullptr, 10) : 12;
    std::string body = "<p>hello</p>";
    body.resize(size, 'x');
    return body;
}

TraceDetail hello_trace(std::uint64_t id, std::int64_t at_ms, std::string execution_id) {
    // Shared by every trace, as the monitor's traces of one page answered again share its text.
    static const BodyText body = std::make_shared<const std::string>(page_body());
    TraceDetail t;
    t.id = id;
    t.site = "shop";
    t.started_ms = at_ms;
    t.duration_ms = 1.2;
    t.upstream_ms = 1.0;
    t.method = "GET";
    t.path = "/";
    t.route = "/";
    t.status = 200;
    t.kind = "page";
    t.client_ip = "127.0.0.1";
    t.request_headers = {{"host", "shop.test"}, {"user-agent", "wrk"}, {"accept", "*/*"}};
    t.response_headers = {{"content-type", "text/html; charset=UTF-8"}, {"content-length", std::to_string(body->size())},
                          {"x-powered-by", "PHP/8.2"}};
    t.response_body = KeptBody{body, body->size(), false};
    t.request_body = KeptBody{nullptr, 0, false};
    ExecutionDetail e;
    e.id = std::move(execution_id);
    e.trace = id;
    e.site = "shop";
    e.source = ExecutionSource::request;
    e.name = "GET /";
    e.started_ms = at_ms;
    e.duration_ms = 0.8;
    e.status = "200";
    e.memory_kb = 420;
    t.executions.push_back(std::move(e));
    finalize_trace(t);
    return t;
}

// The PHP agent's execution id: the time in microseconds first, then random bits.
std::string agent_execution_id(std::int64_t at_ms, std::uint64_t n, std::mt19937_64& random) {
    return fmt::format("{:013x}{:08x}", at_ms * 1000 + static_cast<std::int64_t>(n % 1000), static_cast<std::uint32_t>(random()));
}

store::MonitorOpened open_fresh(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    auto opened = open_monitor_db(dir);
    if (!opened) {
        fmt::print("history_write_bench: {}\n", opened.error().text());
        std::exit(1);
    }
    return std::move(*opened);
}

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("history-write-bench-{}", ::getpid());
}

void cpu_per_request(bool ordered, std::uint64_t requests) {
    const auto dir = bench_dir();
    auto opened = open_fresh(dir);
    const auto db_dir = opened.handle.dir();
    std::mt19937_64 random(7);
    const std::int64_t start_ms = 1'767'000'000'000;
    std::uint64_t next = 1;
    constexpr std::uint64_t batch = 500, step = 50'000;
    fmt::print("{} ids:", ordered ? "time-ordered" : "random");
    while (next <= requests) {
        double spent = 0;
        for (std::uint64_t done = 0; done < step; done += batch) {
            std::vector<HistoryItem> items;
            for (std::uint64_t i = 0; i < batch; ++i, ++next) {
                const std::int64_t at = start_ms + static_cast<std::int64_t>(next / 20);
                const auto id = ordered ? agent_execution_id(at, next, random) : fmt::format("{:016x}", random());
                items.push_back({std::make_shared<const TraceDetail>(hello_trace(next, at, id)), std::nullopt});
            }
            auto saved = store::store_call_blocking(opened.handle, [&](store::sqlite::Connection& conn) {
                const double before = thread_cpu_seconds();
                auto result = save_history_batch(conn, db_dir, items);
                spent += thread_cpu_seconds() - before;
                return result;
            });
            // As the writer does, freed off the database thread.
            items.clear();
            if (!saved) {
                fmt::print("\nhistory_write_bench: {}\n", saved.error().text());
                std::exit(1);
            }
        }
        fmt::print(" {}k {:.1f} us", (next - 1) / 1000, spent * 1e6 / static_cast<double>(step));
        std::fflush(stdout);
    }
    fmt::print("\n");
    store::close_store(opened.handle);
    std::filesystem::remove_all(dir);
}

struct WriterRun {
    std::uint64_t offered = 0;
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;  // traces in the history at the end (the cap may have dropped the oldest)
    std::uintmax_t file_bytes = 0;
    double seconds = 0;
    double writer_cpu = 0;  // the writer task's and the database thread's CPU, seconds
};

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The daemon's writer task on its own runtime thread, fed by `feed`, which is handed the state
// and queues what it offers; the queue is closed once it returns and the writer drains it.
template <class Feed>
WriterRun run_writer(std::uint64_t cap_bytes, Feed feed) {
    const auto dir = bench_dir();
    auto opened = open_fresh(dir);
    auto state = make_monitor_state(opened.handle);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, write_history(state, [cap_bytes] { return cap_bytes; }), boost::asio::detached);
    const double cpu_before = process_cpu_seconds();
    const double producer_before = thread_cpu_seconds();
    const auto start = Clock::now();
    std::thread writer([&] { io.run(); });
    WriterRun run;
    run.offered = feed(*state);
    const double producer_cpu = thread_cpu_seconds() - producer_before;
    {
        std::lock_guard lock(state->history_queue->lock);
        state->history_queue->closed = true;
    }
    state->history_queue->ready.notify_one();
    writer.join();
    run.seconds = seconds_since(start);
    run.writer_cpu = process_cpu_seconds() - cpu_before - producer_cpu;
    run.dropped = state->history_queue->dropped.load();
    auto kept = store::store_call_blocking(opened.handle, [](store::sqlite::Connection& conn) -> store::StoreResult<std::int64_t> {
        auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM traces");
        if (!n) return store::store_fail(n.error());
        return *n;
    });
    run.kept = kept ? static_cast<std::uint64_t>(*kept) : 0;
    std::error_code ec;
    run.file_bytes = std::filesystem::file_size(dir / "db" / "monitor.db", ec);
    state.reset();
    store::close_store(opened.handle);
    std::filesystem::remove_all(dir);
    return run;
}

// Hello traces as the collector makes them, `count` at a time.
struct Offer {
    std::mt19937_64 random{7};
    std::uint64_t next = 1;
    std::vector<HistoryItem> make(std::uint64_t count) {
        std::vector<HistoryItem> items;
        items.reserve(count);
        const std::int64_t at = now_ms();
        for (std::uint64_t i = 0; i < count; ++i, ++next)
            items.push_back({std::make_shared<const TraceDetail>(hello_trace(next, at, agent_execution_id(at, next, random))),
                             std::nullopt});
        return items;
    }
};

// Whether another group of 100 would pass either of the queue's bounds.
bool queue_near_full(MonitorState& state) {
    auto& queue = *state.history_queue;
    std::lock_guard lock(queue.lock);
    if (queue.items.size() + 100 > HistoryQueue::capacity) return true;
    const auto each = queue.items.empty() ? 0 : queue.bytes / queue.items.size();
    return queue.bytes + 100 * each > HistoryQueue::byte_capacity;
}

void print_run(std::string_view what, const WriterRun& run) {
    const auto saved = run.offered - run.dropped;
    if (run.offered == 0) return;
    fmt::print("{}: {} offered in {:.1f} s, {} saved ({:.1f} %), {:.0f} saved/s, {:.1f} us of the writer's CPU each; "
               "{} traces kept, monitor.db {} MiB\n",
               what, run.offered, run.seconds, saved, 100.0 * static_cast<double>(saved) / static_cast<double>(run.offered),
               static_cast<double>(saved) / run.seconds, run.writer_cpu * 1e6 / static_cast<double>(saved), run.kept,
               run.file_bytes / 1048576);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t requests = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300'000;
    const std::uint64_t offered = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2'000'000;
    const std::uint64_t rate = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16'000;
    const char* cap_env = std::getenv("BENCH_CAP_MB");
    const std::uint64_t cap_mb = cap_env ? std::strtoull(cap_env, nullptr, 10) : 1024;
    const std::uint64_t cap = cap_mb * 1048576;

    fmt::print("CPU per request saved (trace, exchange and execution), after each 50,000:\n");
    cpu_per_request(false, requests);
    cpu_per_request(true, requests);

    if (offered == 0) return 0;
    // The queue kept near full, so the writer never waits for work.
    print_run(fmt::format("writer flat out ({} MiB cap)", cap_mb), run_writer(cap, [&](MonitorState& state) {
                  Offer offer;
                  while (offer.next <= requests) {
                      if (queue_near_full(state)) {
                          std::this_thread::sleep_for(std::chrono::microseconds(200));
                          continue;
                      }
                      queue_for_history(state, offer.make(100));
                  }
                  return offer.next - 1;
              }));

    // A steady load: the collector queues what the proxy finished in the last 5 ms.
    constexpr auto gather = std::chrono::milliseconds(5);
    print_run(fmt::format("{} requests offered at {}/s ({} MiB cap)", offered, rate, cap_mb),
              run_writer(cap, [&](MonitorState& state) {
                  Offer offer;
                  const auto start = Clock::now();
                  for (auto due = start; offer.next <= offered; due += gather) {
                      std::this_thread::sleep_until(due);
                      const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                      const auto owed = std::min<std::uint64_t>(offered, static_cast<std::uint64_t>(elapsed * static_cast<double>(rate)));
                      if (owed >= offer.next) queue_for_history(state, offer.make(owed - offer.next + 1));
                  }
                  return offer.next - 1;
              }));
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    char text[64] = {};
    if (load && std::fgets(text, sizeof text, load)) fmt::print("load average: {}", text);
    if (load) std::fclose(load);
}
