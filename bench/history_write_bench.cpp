// The Monitor's history writer on a growing monitor.db: a PHP hello page's trace, exchange and
// execution a request, saved 500 to a transaction as the writer does, with the execution ids
// the PHP agent sends (time first) beside random ones.
//   build/bin/history_write_bench [requests]   (default 300000)
#include "core/monitor/analysis.hpp"
#include "core/monitor/history/history_db.hpp"
#include "core/store/store_handle.hpp"

#include <fmt/format.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace wyvel;
using namespace wyvel::monitor;

// The writer's own thread: building the items isn't its work.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TraceDetail hello_trace(std::uint64_t id, std::int64_t at_ms, std::string execution_id) {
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
    t.response_headers = {{"content-type", "text/html; charset=UTF-8"}, {"content-length", "5"}, {"x-powered-by", "PHP/8.2"}};
    t.response_body = KeptBody{std::string("hello"), 5, false};
    t.request_body = KeptBody{std::nullopt, 0, false};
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

void run(bool ordered, std::uint64_t requests) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("history-write-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    auto opened = open_monitor_db(dir);
    if (!opened) {
        fmt::print("history_write_bench: {}\n", opened.error().text());
        std::exit(1);
    }
    const auto db_dir = opened->handle.dir();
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
                const auto id = ordered ? fmt::format("{:013x}{:08x}", at * 1000 + static_cast<std::int64_t>(next % 1000),
                                                      static_cast<std::uint32_t>(random()))
                                        : fmt::format("{:016x}", random());
                items.push_back({std::make_shared<const TraceDetail>(hello_trace(next, at, id)), std::nullopt});
            }
            auto saved = store::store_call_blocking(opened->handle, [&](store::sqlite::Connection& conn) {
                const double before = thread_cpu_seconds();
                auto result = save_history_batch(conn, db_dir, items);
                items.clear();
                spent += thread_cpu_seconds() - before;
                return result;
            });
            if (!saved) {
                fmt::print("\nhistory_write_bench: {}\n", saved.error().text());
                std::exit(1);
            }
        }
        fmt::print(" {}k {:.1f} us", (next - 1) / 1000, spent * 1e6 / static_cast<double>(step));
        std::fflush(stdout);
    }
    fmt::print("\n");
    store::close_store(opened->handle);
    std::filesystem::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t requests = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300'000;
    fmt::print("CPU per request saved (trace, exchange and execution), after each 50,000:\n");
    run(false, requests);
    run(true, requests);
}
