#include "core/meetings/meetings_upkeep.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/meetings/meeting_store.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/meetings_store.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/summary_job.hpp"

namespace wyvel::meetings {

namespace {

constexpr std::string_view log_target = "wyvel::meetings";
constexpr std::uint64_t day_ms = 86'400'000;

std::uint64_t days_before(std::uint64_t now, std::uint32_t days) {
    const std::uint64_t span = std::uint64_t{days} * day_ms;
    return now > span ? now - span : 0;
}

// Ends the open meetings but `keep` as "app_quit" and queues their summaries. Without a store
// the failure is expected at start, so it is only a debug line there.
asio::awaitable<bool> close_open_meetings(std::shared_ptr<engine::Engine> engine, std::optional<std::string> keep,
                                          std::uint64_t now, log::Level failure_level) {
    auto work = [keep, now](store::Connection& conn) { return end_open_meetings(conn, "app_quit", now, keep); };
    auto ended = co_await with_meetings_store(engine, std::move(work));
    if (!ended) {
        log::write(failure_level, log_target, "couldn't close open meetings", {{"error", ended.error().text()}});
        co_return false;
    }
    if (!ended->empty()) log::info(log_target, "closed meetings left open", {{"count", ended->size()}});
    for (const auto& id : *ended) request_meeting_summary(*engine, id);
    co_return !ended->empty();
}

asio::awaitable<void> at_start(std::weak_ptr<engine::Engine> weak) {
    auto engine = weak.lock();
    if (!engine) co_return;
    // Nothing records yet at start: every open meeting was left by an earlier run.
    (void)co_await close_open_meetings(engine, std::nullopt, static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)),
                                       log::Level::debug);
    co_await refresh_meetings_kept(engine);
    start_summary_jobs(engine);
}

asio::awaitable<void> retention(std::weak_ptr<engine::Engine> weak, std::int64_t now_signed) {
    auto engine = weak.lock();
    if (!engine) co_return;
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_signed, 0));
    const auto ai = engine::ai_snapshot(*engine);
    const auto transcripts = days_before(now, ai.transcript_days);
    const auto meetings = days_before(now, std::max(ai.summary_days, ai.transcript_days));
    auto work = [transcripts, meetings, now](store::Connection& conn) {
        return prune_meetings(conn, transcripts, meetings, now);
    };
    auto pruned = co_await with_meetings_store(engine, std::move(work));
    bool changed = false;
    if (!pruned) {
        log::warn(log_target, "couldn't clear out old meeting notes", {{"error", pruned.error().text()}});
    } else if (pruned->transcripts > 0 || pruned->meetings > 0) {
        changed = true;
        log::info(log_target, "cleared out old meeting notes",
                  {{"transcripts", pruned->transcripts}, {"meetings", pruned->meetings}});
    }
    // A recording whose end couldn't be saved stays open in the store; once it isn't the one
    // being recorded it is closed here, so its summary still runs.
    // Under the notes' turn, so a start between its insert and its recording isn't taken for one.
    {
        auto turn = co_await meetings_of(*engine)->notes_turn.lock("notes");
        std::optional<std::string> recording;
        if (auto current = meetings_view(*engine).recording) recording = current->id;
        if (co_await close_open_meetings(engine, std::move(recording), now, log::Level::warn)) changed = true;
    }
    if (changed) co_await refresh_meetings_kept(engine);
}

} // namespace

std::function<asio::awaitable<void>()> meetings_at_start(const std::shared_ptr<engine::Engine>& engine) {
    return [weak = std::weak_ptr<engine::Engine>(engine)] { return at_start(weak); };
}

std::function<asio::awaitable<void>(std::int64_t)> meeting_retention(const std::shared_ptr<engine::Engine>& engine) {
    return [weak = std::weak_ptr<engine::Engine>(engine)](std::int64_t now) { return retention(weak, now); };
}

} // namespace wyvel::meetings
