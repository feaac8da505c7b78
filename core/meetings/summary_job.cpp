#include "core/meetings/summary_job.hpp"

#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/base/task.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/meetings/call_apps.hpp"
#include "core/meetings/meeting_store.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/meetings_store.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/summary_prompts.hpp"
#include "core/meetings/transcript_text.hpp"
#include "core/meetings/voice_link.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/helper_session.hpp"
#include "core/models/model_catalogue.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <tuple>

namespace wyvel::meetings {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using api::meetings::Summarizing;

constexpr std::string_view log_target = "wyvel::meetings";
constexpr std::string_view nothing_said = "Nothing was said that Quenlo could transcribe.";
constexpr std::string_view cut_short_note =
    "*Cut short: the model ran out of room, so this summary may miss something. To write it again, choose a model "
    "with a longer context in Settings › Models, then run `wyvel meetings summarize` with this meeting's id.*";

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

struct Asked {
    enum class Kind { answer, cancelled, failed } kind = Kind::answer;
    std::string text;
};

asio::awaitable<void> until_cancelled(models::CancelToken token) {
    auto wake = std::make_shared<Notify>();
    token.wake_on_cancel(wake);
    co_await wake->wait();
}

// Ends the request when the attempt is cancelled or the request has taken too long.
asio::awaitable<void> model_call_deadline(models::CancelToken attempt, models::CancelToken request,
                                          std::chrono::milliseconds limit) {
    co_await (until_cancelled(attempt) || sleep_for(limit));
    request.cancel();
}

asio::awaitable<Asked> ask_local_model(std::shared_ptr<engine::Engine> engine, models::ChosenModel model,
                                       nlohmann::json messages, std::uint32_t answer_tokens, bool* cut_short,
                                       models::CancelToken cancel) {
    if (cancel.cancelled()) co_return Asked{Asked::Kind::cancelled, {}};
    models::ModelChat chat;
    chat.model.path = model.path.string();
    if (!model.template_.empty()) chat.model.template_ = model.template_;
    chat.model.context = model.context;
    chat.request = {{"messages", std::move(messages)}, {"enable_thinking", false}};
    chat.max_tokens = answer_tokens;
    chat.sampling = {0.3f, 0.8f, 20, 0};
    models::CancelToken request;
    auto deadline =
        spawn(co_await asio::this_coro::executor,
              model_call_deadline(cancel, request, meetings_of(*engine)->times.model_request), OnDrop::abort);
    auto events = std::make_shared<models::EventQueue>();
    std::optional<std::string> failure;
    try {
        failure = co_await models::run_model_chat(engine, std::move(chat), events, request);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    deadline.abort();
    if (request.cancelled() && !cancel.cancelled()) co_return Asked{Asked::Kind::failed, "The model took too long to answer."};
    std::optional<std::string> answer;
    bool ended = false;
    while (auto event = events->try_next(ended)) {
        if (const auto* done = std::get_if<models::DoneEvent>(&*event)) {
            const auto& message = done->message;
            answer = message.is_object() && message.contains("content") && message["content"].is_string()
                         ? std::optional<std::string>(message["content"].get<std::string>())
                         : std::nullopt;
            if (done->finish == "length") *cut_short = true;
        }
    }
    if (cancel.cancelled()) co_return Asked{Asked::Kind::cancelled, {}};
    if (failure) {
        if (failure->find("too long for the model") != std::string::npos)
            co_return Asked{Asked::Kind::failed,
                            "The call is too long for this model. Choose a model with a longer context in Settings › Models."};
        co_return Asked{Asked::Kind::failed, *failure};
    }
    if (!answer || answer->find_first_not_of(" \t\r\n") == std::string::npos)
        co_return Asked{Asked::Kind::failed, "The model wrote nothing."};
    co_return Asked{Asked::Kind::answer, std::move(*answer)};
}

AttemptEnd ended_by(const Asked& asked) {
    if (asked.kind == Asked::Kind::cancelled) return {AttemptEnd::Kind::cancelled, {}};
    return {AttemptEnd::Kind::failed, asked.text};
}

asio::awaitable<void> wait_for_work(std::shared_ptr<Notify> wakeup, std::chrono::milliseconds idle) {
    co_await (wakeup->wait() || sleep_for(idle));
}

asio::awaitable<void> run_summary_jobs(std::weak_ptr<engine::Engine> weak, store::StoreHandle handle) {
    {
        auto work = [](store::Connection& conn) { return reset_running_summaries(conn); };
        (void)co_await store::call_store(handle, std::move(work));
    }
    for (;;) {
        std::shared_ptr<Notify> wakeup;
        std::chrono::milliseconds idle{};
        {
            auto engine = weak.lock();
            if (!engine) co_return;
            auto& state = *meetings_of(*engine);
            wakeup = state.summary_wakeup;
            idle = state.times.summary_idle;
            bool look_again = true;
            while (look_again) {
                look_again = false;
                auto work = [](store::Connection& conn) { return next_pending_summary(conn); };
                auto next = co_await store::call_store(handle, std::move(work));
                if (!next || !*next) break;
                const std::string id = **next;
                models::CancelToken cancel;
                {
                    std::lock_guard hold(state.running_lock);
                    state.running_summary = RunningSummary{id, cancel};
                }
                auto end = co_await summarize_meeting(engine, id, cancel);
                {
                    std::lock_guard hold(state.running_lock);
                    state.running_summary.reset();
                }
                set_summarizing(*engine, std::nullopt);
                const std::uint64_t at = now();
                if (end.kind == AttemptEnd::Kind::done) {
                    look_again = true;
                    continue;
                }
                std::string job_state = "cancelled";
                std::optional<std::string> error;
                if (end.kind == AttemptEnd::Kind::failed) {
                    auto read = [id](store::Connection& conn) { return read_summary_job(conn, id); };
                    auto job = co_await with_meetings_store(engine, std::move(read));
                    job_state = job && *job && (*job)->attempts >= 3 ? "failed" : "pending";
                    error = end.error;
                }
                auto write = [id, job_state, error, at](store::Connection& conn) {
                    return set_summary_state(conn, id, job_state, error, at);
                };
                auto saved = co_await with_meetings_store(engine, std::move(write));
                if (!saved) log::warn(log_target, "couldn't save a summary's state", {{"error", saved.error().text()}});
                engine::emit_state_changed(*engine);
                look_again = job_state != "pending";
            }
        }
        // Only the weak reference is held while waiting, so the daemon can stop meanwhile.
        co_await wait_for_work(std::move(wakeup), idle);
    }
}

} // namespace

std::size_t part_limit(std::uint32_t context) {
    return std::min<std::size_t>(std::max<std::size_t>(2 * std::size_t{context}, 8000), 60000);
}

bool is_default_title(std::string_view title, const std::optional<std::string>& app) {
    if (title == "Rova call" || title == "Call") return true;
    if (!app) return false;
    if (auto name = call_app_name(*app); name && title == std::string(*name) + " call") return true;
    return *app == "meet" && title.starts_with("Call in ");
}

void cancel_summary(engine::Engine& engine, const std::string& id) {
    std::lock_guard hold(meetings_of(engine)->running_lock);
    if (meetings_of(engine)->running_summary && meetings_of(engine)->running_summary->meeting == id)
        meetings_of(engine)->running_summary->cancel.cancel();
}

void start_summary_jobs(const std::shared_ptr<engine::Engine>& engine) {
    if (!store_of(*engine)) return;
    spawn_meetings_task(engine, run_summary_jobs(engine, *store_of(*engine)));
}

asio::awaitable<AttemptEnd> summarize_meeting(std::shared_ptr<engine::Engine> engine, std::string id,
                                              models::CancelToken cancel) {
    auto resolved = co_await models::resolve_chosen_model(engine);
    if (auto* why = std::get_if<std::string>(&resolved)) co_return AttemptEnd{AttemptEnd::Kind::failed, *why};
    const auto model = std::get<models::ChosenModel>(resolved);
    std::string model_name = model.id;
    for (const auto& entry : models::models_view(*engine).models)
        if (entry.id == model.id) model_name = entry.name;

    auto start = [id, at = now()](store::Connection& conn)
        -> store::StoreResult<std::tuple<std::optional<Meeting>, std::optional<SummaryJob>>> {
        if (auto started = start_summary_attempt(conn, id, at); !started) return std::unexpected(std::move(started.error()));
        auto meeting = read_meeting(conn, id);
        if (!meeting) return std::unexpected(std::move(meeting.error()));
        auto job = read_summary_job(conn, id);
        if (!job) return std::unexpected(std::move(job.error()));
        return std::tuple{std::move(*meeting), std::move(*job)};
    };
    auto started = co_await with_meetings_store(engine, std::move(start));
    if (!started) co_return AttemptEnd{AttemptEnd::Kind::failed, started.error().text()};
    auto& [meeting, job] = *started;
    engine::emit_state_changed(*engine);
    if (!meeting) co_return AttemptEnd{AttemptEnd::Kind::failed, no_meeting(id).text()};

    bool cut_short = false;
    MeetingNotes notes;
    const auto segments = without_echo(meeting->segments);
    if (segments.empty()) {
        notes.summary = std::string(nothing_said);
    } else {
        const std::size_t limit = part_limit(model.context);
        const auto parts = transcript_parts(segments, limit);
        const std::size_t n = parts.size();
        Asked answer;
        if (n == 1) {
            set_summarizing(*engine, Summarizing{id, 1, 1});
            answer = co_await ask_local_model(engine, model, notes_prompt(parts[0], false), 1536, &cut_short, cancel);
        } else {
            std::vector<std::string> saved = job ? job->parts : std::vector<std::string>{};
            if (saved.size() > n) saved.resize(n);
            for (std::size_t i = saved.size() + 1; i <= n; ++i) {
                set_summarizing(*engine, Summarizing{id, i, n + 1});
                auto part = co_await ask_local_model(engine, model, part_prompt(parts[i - 1], i - 1, n), 1024,
                                                     &cut_short, cancel);
                if (part.kind != Asked::Kind::answer) co_return ended_by(part);
                saved.push_back(std::move(part.text));
                auto save = [id, saved, at = now()](store::Connection& conn) {
                    return save_summary_parts(conn, id, saved, at);
                };
                (void)co_await with_meetings_store(engine, std::move(save));
            }
            set_summarizing(*engine, Summarizing{id, n + 1, n + 1});
            auto total = [](const std::vector<std::string>& texts) {
                std::size_t bytes = 0;
                for (const auto& t : texts) bytes += t.size();
                return bytes;
            };
            while (saved.size() >= 2 && total(saved) > limit) {
                std::vector<std::string> merged;
                for (const auto& batch : merge_batches(saved, limit)) {
                    auto asked = co_await ask_local_model(engine, model, merge_prompt(batch), 1024, &cut_short, cancel);
                    if (asked.kind != Asked::Kind::answer) co_return ended_by(asked);
                    merged.push_back(std::move(asked.text));
                }
                if (merged.size() >= saved.size()) break;
                saved = std::move(merged);
            }
            std::string joined;
            for (std::size_t i = 0; i < saved.size(); ++i) joined += (i ? "\n\n" : "") + saved[i];
            answer = co_await ask_local_model(engine, model, notes_prompt(joined, true), 1536, &cut_short, cancel);
        }
        if (answer.kind != Asked::Kind::answer) co_return ended_by(answer);
        notes = parse_meeting_notes(answer.text);
    }
    if (cut_short) {
        auto end = notes.summary.find_last_not_of(" \t\r\n");
        notes.summary = notes.summary.substr(0, end == std::string::npos ? 0 : end + 1) + "\n\n" + std::string(cut_short_note);
    }
    const bool retitle = is_default_title(meeting->summary.title, meeting->summary.app);
    auto finish = [id, model_name, notes, retitle, at = now()](store::Connection& conn) {
        return finish_meeting_summary(conn, id, model_name, notes, retitle, at);
    };
    auto finished = co_await with_meetings_store(engine, std::move(finish));
    if (!finished) co_return AttemptEnd{AttemptEnd::Kind::failed, finished.error().text()};
    engine::emit_state_changed(*engine);
    co_return AttemptEnd{AttemptEnd::Kind::done, {}};
}

} // namespace wyvel::meetings
