#include "core/scratchpads/scratchpad_ops.hpp"

#include "core/api/event.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/monitor/explain/explain_runner.hpp"
#include "core/scratchpads/run_command.hpp"
#include "core/scratchpads/run_engine.hpp"
#include "core/scratchpads/run_events.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace wyvel::scratchpads {
namespace {

using engine::EngineError;
using engine::EngineResult;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms));
}

void announce(Engine& engine, const ScratchpadInfo& info) { events_of(engine)->send(info); }

void finish_run(Engine& engine, const std::string& id, std::uint64_t run, const std::string& code, RunStatus status,
                std::uint64_t duration_ms) {
    auto& state = scratchpads_state(engine);
    const auto live = finish_live_run(state, id, run, status, duration_ms);
    RunSummary summary;
    summary.run = run;
    summary.started_ms = live.started_ms.value_or(static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms())));
    summary.duration_ms = duration_ms;
    summary.status = status;
    if (status == RunStatus::failed) summary.message = live.first_error;
    if (auto info = record_scratchpad_run(state, id, summary, code)) announce(engine, *info);
}

asio::awaitable<void> run_scratchpad(std::shared_ptr<Engine> engine, std::string id, std::uint64_t run,
                                     sites::Site site, std::string code, StopFlag stop) {
    const auto started = std::chrono::steady_clock::now();
    std::weak_ptr<Engine> weak = engine;
    auto sink = [weak, id, run](std::vector<api::RunEvent> batch) {
        auto engine = weak.lock();
        if (!engine) return;
        auto accepted = append_live_events(scratchpads_state(*engine), id, run, std::move(batch));
        if (accepted)
            events_of(*engine)->send(
                api::ScratchpadRunEvent{id, run, accepted->seq, events_for_clients(std::move(accepted->events))});
    };
    RunStatus status = RunStatus::failed;
    try {
        auto end = co_await execute_run(engine, std::move(site), code, scratchpad_time_limit, std::move(stop), sink);
        status = end.status;
    } catch (const std::exception&) {
        status = RunStatus::failed;
    }
    finish_run(*engine, id, run, code, status, elapsed_ms(started));
}

} // namespace

void load_scratchpads_state(Engine& engine) {
    std::optional<store::StoreHandle> handle;
    if (store_of(engine)) handle = *store_of(engine);
    load_scratchpads(scratchpads_state(engine), std::move(handle));
    remove_stale_run_folders(data_dir_of(engine));
}

Op<DriverInfo> site_scratchpad_driver(std::shared_ptr<Engine> engine, std::string name) {
    auto work = [engine, name]() -> EngineResult<DriverInfo> {
        auto site = sites::site_by_name(*engine, name);
        if (!site) return std::unexpected(std::move(site.error()));
        const auto driver = framework_runner_kind(*site);
        return scratchpad_driver_for(driver, runtime_label(*engine, *site, driver));
    };
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return std::unexpected(EngineError::other(done.error().message()));
    co_return std::move(*done);
}

Op<ScratchpadInfo> new_site_scratchpad(std::shared_ptr<Engine> engine, std::string name,
                                       std::optional<std::string> title, std::optional<std::string> code) {
    auto site = sites::site_by_name(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (!code) {
        auto sample = [folder_site = *site] { return driver_sample(framework_runner_kind(folder_site)); };
        auto made = co_await run_blocking(std::move(sample));
        if (!made) co_return std::unexpected(EngineError::other(made.error().message()));
        code = std::move(*made);
    }
    auto created = create_scratchpad(scratchpads_state(*engine), site->name, title, std::move(*code));
    if (created) announce(*engine, *created);
    co_return created;
}

EngineResult<ScratchpadInfo> edit_scratchpad(Engine& engine, const std::string& id,
                                             const std::optional<std::string>& title,
                                             const std::optional<std::string>& code) {
    auto updated = update_scratchpad(scratchpads_state(engine), id, title, code);
    if (updated) announce(engine, *updated);
    return updated;
}

EngineResult<void> remove_scratchpad(Engine& engine, const std::string& id) {
    auto& state = scratchpads_state(engine);
    if (auto closed = close_scratchpad(state, id); !closed) return closed;
    drop_live_run(state, id);
    events_of(engine)->send(api::ScratchpadClosedEvent{id});
    return {};
}

EngineResult<void> stop_scratchpad(Engine& engine, const std::string& id) {
    auto& state = scratchpads_state(engine);
    if (auto found = with_scratchpad(state, id); !found) return std::unexpected(std::move(found.error()));
    stop_live_run(state, id);
    return {};
}

EngineResult<std::optional<RunReplay>> latest_scratchpad_run(Engine& engine, const std::string& id) {
    auto& state = scratchpads_state(engine);
    if (auto found = with_scratchpad(state, id); !found) return std::unexpected(std::move(found.error()));
    auto replay = live_run_replay(state, id);
    if (replay) replay->events = events_for_clients(std::move(replay->events));
    return replay;
}

Op<std::vector<RunHistoryEntry>> scratchpad_history(std::shared_ptr<Engine> engine, std::string id) {
    auto work = [engine, id] { return read_scratchpad_runs(scratchpads_state(*engine), id); };
    auto read = co_await run_blocking(std::move(work));
    if (!read) co_return std::unexpected(EngineError::other(read.error().message()));
    co_return std::move(*read);
}

Op<ScratchpadInfo> run_scratchpad_api(std::shared_ptr<Engine> engine, std::string id, std::optional<std::string> code) {
    auto& state = scratchpads_state(*engine);
    if (code) {
        auto saved = update_scratchpad(state, id, std::nullopt, code);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
    }
    auto pad = with_scratchpad(state, id);
    if (!pad) co_return std::unexpected(std::move(pad.error()));
    auto site = sites::site_by_name(*engine, pad->site);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto begun = begin_scratchpad_run(state, id);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    start_live_run(state, id, begun->run, stop);
    announce(*engine, begun->info);
    asio::co_spawn(co_await asio::this_coro::executor,
                   run_scratchpad(engine, id, begun->run, std::move(*site), pad->code, std::move(stop)), asio::detached);
    co_return begun->info;
}

Op<api::RunOutcome> run_code_in_site(std::shared_ptr<Engine> engine, std::string name, api::RunBody body,
                                     std::stop_token caller_gone) {
    auto site = sites::site_by_name(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (auto ok = check_code(body.code); !ok) co_return std::unexpected(std::move(ok.error()));
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(
        std::min<std::uint64_t>(body.timeout.value_or(scratchpad_time_limit.count()), snippet_time_limit_max.count()));
    auto log = std::make_shared<RunEventLog>();
    auto sink = [log](std::vector<api::RunEvent> batch) { collect_run_output(*log, std::move(batch)); };
    // Nobody reads the answer of a caller that went away, so its run ends as a stop would end it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback gone(std::move(caller_gone), [stop] { stop->store(true); });
    auto end = co_await execute_run(engine, std::move(*site), std::move(body.code), limit, stop, sink);
    api::RunOutcome outcome;
    outcome.status = end.status;
    outcome.duration_ms = elapsed_ms(started);
    outcome.driver = std::string(driver_name(end.driver));
    outcome.events = events_for_clients(std::move(log->events));
    co_return outcome;
}

Op<monitor::explain::Explanation> explain_scratchpad_dump(std::shared_ptr<Engine> engine, std::string id,
                                                         std::uint64_t dump) {
    auto& state = scratchpads_state(*engine);
    auto pad = with_scratchpad(state, id);
    if (!pad) co_return std::unexpected(std::move(pad.error()));
    auto query = live_run_query(state, id, dump);
    if (!query)
        co_return std::unexpected(EngineError::scratchpad(
            {engine::ScratchpadError::Kind::invalid,
             "Quenlo didn't keep what Explain needs for this query. Run the scratchpad again, then explain the new one."}));
    std::optional<sites::Site> site;
    if (auto found = sites::site_by_name(*engine, pad->site)) site = std::move(*found);
    co_return co_await monitor::explain::explain_dumped_query(std::move(site), engine, std::move(*query));
}

void forget_site_scratchpads(Engine& engine, const std::string& site) {
    auto& state = scratchpads_state(engine);
    for (const auto& id : close_site_scratchpads(state, site)) {
        drop_live_run(state, id);
        events_of(engine)->send(api::ScratchpadClosedEvent{id});
    }
}

void move_site_scratchpads(Engine& engine, const std::string& from, const std::string& to) {
    for (const auto& info : rename_site_scratchpads(scratchpads_state(engine), from, to)) announce(engine, info);
}

} // namespace wyvel::scratchpads
