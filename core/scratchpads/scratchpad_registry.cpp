#include "core/scratchpads/scratchpad_registry.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/engine/engine_error.hpp"
#include "core/scratchpads/scratchpads_of.hpp"
#include "core/store/background_save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace wyvel::scratchpads {
namespace {

constexpr std::string_view target = "scratchpads";
namespace ev = api::run_events;
using engine::EngineError;
using engine::ScratchpadError;

std::unexpected<EngineError> not_found(const std::string& id) {
    return std::unexpected(EngineError::scratchpad({ScratchpadError::Kind::not_found, id}));
}
std::unexpected<EngineError> invalid(std::string text) {
    return std::unexpected(EngineError::scratchpad({ScratchpadError::Kind::invalid, std::move(text)}));
}

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms())); }

// "s-12" is 12; any other form is 0.
std::uint64_t id_number(std::string_view id) {
    if (id.size() < 2 || !id.starts_with("s-")) return 0;
    auto rest = id.substr(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || end != rest.data() + rest.size()) return 0;
    return value;
}

std::string_view status_text(RunStatus status) {
    switch (status) {
    case RunStatus::running: return "running";
    case RunStatus::done: return "done";
    case RunStatus::failed: return "failed";
    case RunStatus::stopped: return "stopped";
    case RunStatus::timed_out: return "timedOut";
    }
    return "failed";
}

// A run can't still be going after a restart.
RunStatus stored_status(std::string_view text) {
    if (text == "done") return RunStatus::done;
    if (text == "timedOut") return RunStatus::timed_out;
    if (text == "stopped" || text == "running") return RunStatus::stopped;
    return RunStatus::failed;
}

std::optional<std::string> checked_title(const std::string& title, std::optional<EngineError>& error) {
    const auto trimmed = trim_unicode_space(title);
    if (trimmed.empty()) {
        error = EngineError::scratchpad({ScratchpadError::Kind::invalid, "A scratchpad needs a name"});
        return std::nullopt;
    }
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < trimmed.size() && count < title_limit; ++count) next_scalar(trimmed, pos);
    return std::string(trimmed.substr(0, pos));
}

void save_row(ScratchpadsState& state, const ScratchpadInfo& info) {
    if (!state.store) return;
    store::save_in_background(*state.store, "a scratchpad", [info](store::Connection& c) -> store::StoreStatus {
        auto done = c.execute("INSERT INTO scratchpads (id, site, title, code, created_ms, updated_ms) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id) DO UPDATE SET site = ?2, title = ?3, "
                              "code = ?4, updated_ms = ?6",
                              info.id, info.site, info.title, info.code, info.created_ms, info.updated_ms);
        if (!done) return store::store_fail(std::move(done.error()));
        return {};
    });
}

std::vector<ScratchpadInfo> sorted(std::vector<ScratchpadInfo> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return id_number(a.id) < id_number(b.id); });
    return list;
}

} // namespace

std::shared_ptr<ScratchpadsState> make_state() { return std::make_shared<ScratchpadsState>(); }

ScratchpadsState& scratchpads_state(engine::Engine& engine) { return *scratchpads_of(engine); }

EngineResult<void> check_code(const std::string& code) {
    if (code.size() > code_limit)
        return invalid(fmt::format(
            "Keep a scratchpad under {} KB. Move longer code into a file in the project and call it from here.",
            code_limit / 1024));
    return {};
}

void load_scratchpads(ScratchpadsState& state, std::optional<store::StoreHandle> handle) {
    state.store = std::move(handle);
    if (!state.store) return;
    auto read = store::store_call_blocking(
        *state.store, [](store::Connection& c) -> store::StoreResult<std::vector<ScratchpadEntry>> {
            auto stmt = c.prepare("SELECT s.id, s.site, s.title, s.code, s.created_ms, s.updated_ms, r.run, r.started_ms, "
                                  "r.duration_ms, r.status, r.message FROM scratchpads s LEFT JOIN scratchpad_runs r ON "
                                  "r.scratchpad = s.id AND r.run = (SELECT MAX(run) FROM scratchpad_runs WHERE "
                                  "scratchpad = s.id)");
            if (!stmt) return store::store_fail(std::move(stmt.error()));
            std::vector<ScratchpadEntry> rows;
            for (;;) {
                auto more = stmt->step();
                if (!more) return store::store_fail(std::move(more.error()));
                if (!*more) break;
                ScratchpadEntry entry;
                auto& info = entry.info;
                auto id = stmt->get<std::string>(0);
                auto site = stmt->get<std::string>(1);
                auto title = stmt->get<std::string>(2);
                auto code = stmt->get<std::string>(3);
                auto created = stmt->get<std::uint64_t>(4);
                auto updated = stmt->get<std::uint64_t>(5);
                if (!id || !site || !title || !code || !created || !updated)
                    return store::store_fail(store::sqlite::SqliteError::own(store::sqlite::SqliteError::Fault::column_type, "a scratchpad row does not read"));
                info = {*id, *site, *title, *code, *created, *updated, false, std::nullopt};
                if (stmt->column_type(6) != SQLITE_NULL) {
                    RunSummary last;
                    last.run = stmt->get<std::uint64_t>(6).value_or(0);
                    last.started_ms = stmt->get<std::uint64_t>(7).value_or(0);
                    last.duration_ms = stmt->get<std::uint64_t>(8).value_or(0);
                    last.status = stored_status(stmt->get<std::string>(9).value_or(""));
                    last.message = stmt->get<std::optional<std::string>>(10).value_or(std::nullopt);
                    entry.next_run = last.run + 1;
                    info.last = std::move(last);
                }
                rows.push_back(std::move(entry));
            }
            return rows;
        });
    if (!read) {
        log::warn(target, "couldn't read the scratchpads", {{"error", read.error().text()}});
        return;
    }
    std::uint64_t largest = 0;
    std::lock_guard hold(state.lock);
    for (auto& entry : *read) {
        largest = std::max(largest, id_number(entry.info.id));
        auto id = entry.info.id;
        state.entries.insert_or_assign(std::move(id), std::move(entry));
    }
    state.next_id = largest + 1;
}

std::vector<ScratchpadInfo> list_site_scratchpads(ScratchpadsState& state, const std::optional<std::string>& site) {
    std::vector<ScratchpadInfo> list;
    {
        std::lock_guard hold(state.lock);
        for (const auto& [id, entry] : state.entries)
            if (!site || entry.info.site == *site) list.push_back(entry.info);
    }
    return sorted(std::move(list));
}

EngineResult<ScratchpadInfo> with_scratchpad(ScratchpadsState& state, const std::string& id) {
    std::lock_guard hold(state.lock);
    auto it = state.entries.find(id);
    if (it == state.entries.end()) return not_found(id);
    return it->second.info;
}

EngineResult<ScratchpadInfo> create_scratchpad(ScratchpadsState& state, const std::string& site,
                                               const std::optional<std::string>& title, std::string code) {
    if (auto ok = check_code(code); !ok) return std::unexpected(std::move(ok.error()));
    std::optional<std::string> name;
    if (title) {
        std::optional<EngineError> error;
        name = checked_title(*title, error);
        if (error) return std::unexpected(std::move(*error));
    }
    // One hold of the lock, so that two creates can't both take the last place or the same title.
    std::lock_guard hold(state.lock);
    std::vector<const ScratchpadInfo*> siblings;
    for (const auto& [id, entry] : state.entries)
        if (entry.info.site == site) siblings.push_back(&entry.info);
    if (siblings.size() >= scratchpads_per_site)
        return invalid(fmt::format("{}.test has {} scratchpads, the most a site keeps. Close ones you're done with to "
                                   "add more.",
                                   site, scratchpads_per_site));
    if (!name) {
        auto taken = [&](const std::string& text) {
            return std::any_of(siblings.begin(), siblings.end(), [&](const auto* s) { return s->title == text; });
        };
        name = "Scratchpad";
        for (std::uint64_t n = 2; taken(*name); ++n) name = fmt::format("Scratchpad {}", n);
    }
    const auto at = now();
    ScratchpadEntry entry;
    entry.info = {fmt::format("s-{}", state.next_id.fetch_add(1)), site, *name, std::move(code), at, at, false,
                  std::nullopt};
    auto info = entry.info;
    state.entries.insert_or_assign(info.id, std::move(entry));
    save_row(state, info);
    return info;
}

EngineResult<ScratchpadInfo> update_scratchpad(ScratchpadsState& state, const std::string& id,
                                               const std::optional<std::string>& title,
                                               const std::optional<std::string>& code) {
    std::optional<std::string> name;
    if (title) {
        std::optional<EngineError> error;
        name = checked_title(*title, error);
        if (error) return std::unexpected(std::move(*error));
    }
    if (code)
        if (auto ok = check_code(*code); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard hold(state.lock);
    auto it = state.entries.find(id);
    if (it == state.entries.end()) return not_found(id);
    auto& info = it->second.info;
    if (name) info.title = std::move(*name);
    if (code) info.code = *code;
    info.updated_ms = now();
    save_row(state, info);
    return info;
}

EngineResult<void> close_scratchpad(ScratchpadsState& state, const std::string& id) {
    std::lock_guard hold(state.lock);
    if (state.entries.erase(id) == 0) return not_found(id);
    if (state.store)
        store::save_in_background(*state.store, "a closed scratchpad", [id](store::Connection& c) -> store::StoreStatus {
            auto done = c.execute("DELETE FROM scratchpads WHERE id = ?1", id);
            if (!done) return store::store_fail(std::move(done.error()));
            return {};
        });
    return {};
}

std::vector<std::string> close_site_scratchpads(ScratchpadsState& state, const std::string& site) {
    std::vector<std::string> ids;
    for (const auto& info : list_site_scratchpads(state, site))
        if (close_scratchpad(state, info.id)) ids.push_back(info.id);
    return ids;
}

std::vector<ScratchpadInfo> rename_site_scratchpads(ScratchpadsState& state, const std::string& from,
                                                    const std::string& to) {
    std::vector<ScratchpadInfo> moved;
    std::lock_guard hold(state.lock);
    for (auto& [id, entry] : state.entries) {
        if (entry.info.site != from) continue;
        entry.info.site = to;
        moved.push_back(entry.info);
    }
    if (state.store && !moved.empty())
        store::save_in_background(*state.store, "the scratchpads of a renamed site",
                                  [from, to](store::Connection& c) -> store::StoreStatus {
                                      auto done = c.execute("UPDATE scratchpads SET site = ?2 WHERE site = ?1", from, to);
                                      if (!done) return store::store_fail(std::move(done.error()));
                                      return {};
                                  });
    return sorted(std::move(moved));
}

EngineResult<BegunRun> begin_scratchpad_run(ScratchpadsState& state, const std::string& id) {
    std::lock_guard hold(state.lock);
    auto it = state.entries.find(id);
    if (it == state.entries.end()) return not_found(id);
    auto& entry = it->second;
    if (entry.info.running)
        return std::unexpected(EngineError::scratchpad({ScratchpadError::Kind::running, {}}));
    const auto run = entry.next_run++;
    entry.info.running = true;
    entry.info.last = RunSummary{run, now(), 0, RunStatus::running, std::nullopt};
    return BegunRun{run, entry.info};
}

std::optional<ScratchpadInfo> record_scratchpad_run(ScratchpadsState& state, const std::string& id,
                                                    const RunSummary& summary, const std::string& code) {
    std::lock_guard hold(state.lock);
    auto it = state.entries.find(id);
    if (it == state.entries.end()) return std::nullopt;
    auto& entry = it->second;
    if (state.store) {
        store::save_in_background(
            *state.store, "a scratchpad's run", [id, summary, code](store::Connection& c) -> store::StoreStatus {
                auto work = [&](store::Connection& conn) -> store::sqlite::SqlStatus {
                    auto put = conn.execute(
                        "INSERT OR REPLACE INTO scratchpad_runs (scratchpad, run, started_ms, duration_ms, status, "
                        "message, code) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM scratchpads "
                        "WHERE id = ?1)",
                        id, summary.run, summary.started_ms, summary.duration_ms, status_text(summary.status),
                        summary.message, code);
                    if (!put) return store::sqlite::sql_fail(std::move(put.error()));
                    auto prune = conn.execute("DELETE FROM scratchpad_runs WHERE scratchpad = ?1 AND run NOT IN (SELECT "
                                              "run FROM scratchpad_runs WHERE scratchpad = ?1 ORDER BY run DESC LIMIT ?2)",
                                              id, static_cast<std::int64_t>(runs_kept));
                    if (!prune) return store::sqlite::sql_fail(std::move(prune.error()));
                    return {};
                };
                auto done = store::sqlite::run_in_transaction(c, work);
                if (!done) return store::store_fail(std::move(done.error()));
                return {};
            });
    }
    entry.info.running = false;
    entry.info.last = summary;
    if (!state.store) {
        entry.runs.push_back({summary.run, summary.started_ms, summary.duration_ms, summary.status, summary.message, code});
        if (entry.runs.size() > runs_kept) entry.runs.erase(entry.runs.begin());
    }
    return entry.info;
}

EngineResult<std::vector<RunHistoryEntry>> read_scratchpad_runs(ScratchpadsState& state, const std::string& id) {
    std::vector<RunHistoryEntry> memory;
    {
        std::lock_guard hold(state.lock);
        auto it = state.entries.find(id);
        if (it == state.entries.end()) return not_found(id);
        memory = it->second.runs;
    }
    if (!state.store) return std::vector<RunHistoryEntry>(memory.rbegin(), memory.rend());
    auto read = store::store_call_blocking(
        *state.store, [id](store::Connection& c) -> store::StoreResult<std::vector<RunHistoryEntry>> {
            auto stmt = c.prepare("SELECT run, started_ms, duration_ms, status, message, code FROM scratchpad_runs "
                                  "WHERE scratchpad = ?1 ORDER BY run DESC");
            if (!stmt) return store::store_fail(std::move(stmt.error()));
            if (auto b = stmt->bind_all(id); !b) return store::store_fail(std::move(b.error()));
            std::vector<RunHistoryEntry> rows;
            for (;;) {
                auto more = stmt->step();
                if (!more) return store::store_fail(std::move(more.error()));
                if (!*more) break;
                RunHistoryEntry row;
                row.run = stmt->get<std::uint64_t>(0).value_or(0);
                row.started_ms = stmt->get<std::uint64_t>(1).value_or(0);
                row.duration_ms = stmt->get<std::uint64_t>(2).value_or(0);
                row.status = stored_status(stmt->get<std::string>(3).value_or(""));
                row.message = stmt->get<std::optional<std::string>>(4).value_or(std::nullopt);
                row.code = stmt->get<std::string>(5).value_or("");
                rows.push_back(std::move(row));
            }
            return rows;
        });
    if (!read) {
        log::warn(target, "couldn't read a scratchpad's runs", {{"error", read.error().text()}});
        return std::vector<RunHistoryEntry>{};
    }
    return std::move(*read);
}

void start_live_run(ScratchpadsState& state, const std::string& id, std::uint64_t run, StopFlag stop) {
    std::lock_guard hold(state.runs_lock);
    if (state.live.size() >= live_runs_kept) {
        std::vector<std::pair<std::uint64_t, std::string>> finished;
        for (const auto& [key, live] : state.live)
            if (live.status != RunStatus::running && key != id) finished.emplace_back(live.started_ms, key);
        std::sort(finished.begin(), finished.end());
        const std::size_t excess = state.live.size() - (live_runs_kept - 1);
        for (std::size_t i = 0; i < finished.size() && i < excess; ++i) state.live.erase(finished[i].second);
    }
    LiveRun live;
    live.stop = std::move(stop);
    live.run = run;
    live.started_ms = now();
    state.live.insert_or_assign(id, std::move(live));
}

std::optional<AcceptedBatch> append_live_events(ScratchpadsState& state, const std::string& id, std::uint64_t run,
                                                std::vector<api::RunEvent> batch) {
    std::lock_guard hold(state.runs_lock);
    auto it = state.live.find(id);
    if (it == state.live.end() || it->second.run != run) return std::nullopt;
    auto accepted = collect_run_output(it->second.log, std::move(batch));
    if (accepted.empty()) return std::nullopt;
    return AcceptedBatch{++it->second.seq, std::move(accepted)};
}

FinishedLive finish_live_run(ScratchpadsState& state, const std::string& id, std::uint64_t run, RunStatus status,
                             std::uint64_t duration_ms) {
    FinishedLive out;
    std::lock_guard hold(state.runs_lock);
    auto it = state.live.find(id);
    if (it == state.live.end() || it->second.run != run) return out;
    it->second.status = status;
    it->second.duration_ms = duration_ms;
    out.started_ms = it->second.started_ms;
    for (const auto& event : it->second.log.events)
        if (const auto* error = std::get_if<ev::Error>(&event)) {
            out.first_error = error->class_;
            break;
        }
    return out;
}

void drop_live_run(ScratchpadsState& state, const std::string& id) {
    StopFlag stop;
    {
        std::lock_guard hold(state.runs_lock);
        auto it = state.live.find(id);
        if (it == state.live.end()) return;
        stop = std::move(it->second.stop);
        state.live.erase(it);
    }
    if (stop) stop->store(true);
}

void stop_live_run(ScratchpadsState& state, const std::string& id) {
    StopFlag stop;
    {
        std::lock_guard hold(state.runs_lock);
        auto it = state.live.find(id);
        if (it != state.live.end() && it->second.status == RunStatus::running) stop = it->second.stop;
    }
    if (stop) stop->store(true);
}

std::optional<RunReplay> live_run_replay(ScratchpadsState& state, const std::string& id) {
    std::lock_guard hold(state.runs_lock);
    auto it = state.live.find(id);
    if (it == state.live.end()) return std::nullopt;
    const auto& live = it->second;
    return RunReplay{live.run, live.seq, live.status, live.started_ms, live.duration_ms, live.log.events};
}

std::optional<api::QueryInfo> live_run_query(ScratchpadsState& state, const std::string& id, std::uint64_t number) {
    std::lock_guard hold(state.runs_lock);
    auto it = state.live.find(id);
    if (it == state.live.end()) return std::nullopt;
    for (const auto& event : it->second.log.events)
        if (const auto* dump = std::get_if<api::Dump>(&event); dump && dump->id == number && dump->query)
            return dump->query;
    return std::nullopt;
}

} // namespace wyvel::scratchpads
