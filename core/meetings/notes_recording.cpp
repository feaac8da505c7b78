#include "core/meetings/notes_recording.hpp"

#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/config/ai_settings.hpp"
#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_changes.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/meetings/call_apps.hpp"
#include "core/meetings/meeting_store.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/meetings_store.hpp"
#include "core/meetings/voice_link.hpp"
#include "core/store/background_save.hpp"

#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace wyvel::meetings {

namespace {

using api::meetings::CallView;
using api::meetings::MeetingsView;
using api::meetings::ReadyView;
using api::meetings::RecordingView;
using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "wyvel::meetings";

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

// The change under the notes state lock, then the state event.
template <class F>
void change_notes(engine::Engine& engine, F change) {
    {
        std::lock_guard hold(meetings_of(engine)->notes_lock);
        change(meetings_of(engine)->notes);
    }
    engine::emit_state_changed(engine);
}

std::string new_meeting_id() {
    std::uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
    return to_hex(bytes);
}

// The first character in upper case, which may take more than one.
std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    std::size_t at = 0;
    const char32_t first = next_scalar(text, at);
    icu::UnicodeString upper(static_cast<UChar32>(first));
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    out.append(text.substr(at));
    return out;
}

void begin_recording(engine::Engine& engine, const std::string& id, const std::string& title, std::uint64_t since) {
    change_notes(engine, [&](MeetingsView& notes) {
        if (notes.call) notes.call->asking = notes.call->ignored = false;
        notes.ready.reset();
        notes.error.reset();
        notes.recording = RecordingView{id, title, since, std::nullopt, false};
    });
}

void clear_call(engine::Engine& engine) {
    change_notes(engine, [](MeetingsView& notes) { notes.call.reset(); });
}

asio::awaitable<void> end_abandoned_recording(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto work = [id, at = now()](store::Connection& conn) { return end_meeting(conn, id, at, "app_quit"); };
    auto ended = co_await with_meetings_store(engine, std::move(work));
    // The store's upkeep closes the meeting later, and its summary runs then.
    if (!ended)
        log::warn(log_target, "couldn't end the notes of a voice helper that went away",
                  {{"meeting", id}, {"error", ended.error().text()}});
    finish_recording(*engine, id);
    clear_call(*engine);
}

asio::awaitable<void> ignore_unanswered_call(std::shared_ptr<engine::Engine> engine, std::uint64_t since) {
    co_await sleep_for(meetings_of(*engine)->times.unanswered_call);
    change_notes(*engine, [&](MeetingsView& notes) {
        if (notes.call && notes.call->since_ms == since && notes.call->asking) {
            notes.call->asking = false;
            notes.call->ignored = true;
        }
    });
}

asio::awaitable<void> stop_after_call(std::shared_ptr<engine::Engine> engine) {
    auto stopped = co_await stop_meeting_notes(engine, "call_ended");
    if (!stopped) log::warn(log_target, "couldn't stop notes after the call", {{"error", stopped.error().text()}});
}

asio::awaitable<void> record_failure(std::shared_ptr<engine::Engine> engine, std::string id, std::string message,
                                     std::uint64_t at) {
    if (store_of(*engine)) {
        auto work = [id, at](store::Connection& conn) { return end_failed_meeting(conn, id, at); };
        (void)co_await with_meetings_store(engine, std::move(work));
    }
    change_notes(*engine, [&](MeetingsView& notes) {
        if (notes.recording && notes.recording->id == id) notes.recording.reset();
        notes.error = message;
    });
}

} // namespace

MeetingsView meetings_view(const engine::Engine& engine) {
    MeetingsView view;
    {
        std::lock_guard hold(meetings_of(engine)->notes_lock);
        view = meetings_of(engine)->notes;
    }
    view.on = engine::ai_snapshot(engine).meetings;
    view.kept = meetings_of(engine)->kept.load();
    return view;
}

asio::awaitable<EngineResult<std::string>> take_notes(std::shared_ptr<engine::Engine> engine,
                                                      std::optional<std::string> title,
                                                      std::optional<std::uint64_t> for_call) {
    if (for_call) {
        const auto view = meetings_view(*engine);
        if (!view.call || view.call->since_ms != *for_call)
            co_return std::unexpected(EngineError::invalid(
                "That call has ended, so notes didn't start. Use Take notes in the menu bar for the call you're in now."));
    }
    auto turn = co_await meetings_of(*engine)->notes_turn.lock("notes");
    if (!engine::ai_snapshot(*engine).meetings)
        co_return std::unexpected(
            EngineError::invalid("Meeting notes are off. Turn them on in Settings › Meeting notes."));
    const auto view = meetings_view(*engine);
    if (view.recording) {
        if (view.recording->finishing)
            co_return std::unexpected(
                EngineError::invalid("Quenlo is still finishing the last notes. Try again in a moment."));
        co_return view.recording->id;
    }
    std::optional<std::string> requested;
    if (title) {
        const auto trimmed = trim_unicode_space(*title);
        if (!trimmed.empty()) requested = first_scalars(trimmed, 80);
    }
    std::optional<std::string> app;
    std::string chosen_title = "Call";
    if (view.call) {
        app = view.call->app;
        chosen_title = capitalize_first(view.call->name);
    } else if (requested) {
        app = "pair";
        chosen_title = *requested;
    }
    const std::string id = new_meeting_id();
    const std::uint64_t started = now();
    auto insert = [id, chosen_title, app, started](store::Connection& conn) {
        return insert_meeting(conn, id, chosen_title, app, started);
    };
    auto inserted = co_await with_meetings_store(engine, std::move(insert));
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
    meetings_of(*engine)->kept.store(true);
    std::vector<std::string> only;
    if (view.call) only = meeting_audio_sources(view.call->app, view.call->process);
    auto sent = send_to_voice_helper(*engine, api::voice::Notes{api::voice::NotesStart{id, std::move(only)}});
    if (!sent) {
        auto take_back = [id](store::Connection& conn) { return delete_meeting(conn, id); };
        (void)co_await with_meetings_store(engine, std::move(take_back));
        co_return std::unexpected(std::move(sent.error()));
    }
    begin_recording(*engine, id, chosen_title, started);
    co_return id;
}

asio::awaitable<EngineResult<void>> stop_meeting_notes(std::shared_ptr<engine::Engine> engine, std::string reason) {
    auto turn = co_await meetings_of(*engine)->notes_turn.lock("notes");
    const auto view = meetings_view(*engine);
    if (!view.recording || view.recording->finishing) co_return EngineResult<void>{};
    const std::string id = view.recording->id;
    auto work = [id, reason, at = now()](store::Connection& conn) { return end_meeting(conn, id, at, reason); };
    auto ended = co_await with_meetings_store(engine, std::move(work));
    if (!ended) co_return std::unexpected(std::move(ended.error()));
    if (send_to_voice_helper(*engine, api::voice::Notes{api::voice::NotesStop{}})) {
        change_notes(*engine, [](MeetingsView& notes) {
            if (notes.recording) notes.recording->finishing = true;
        });
    } else {
        // No helper to confirm the stop: the notes end now.
        finish_recording(*engine, id);
    }
    co_return EngineResult<void>{};
}

void decline_call_notes(engine::Engine& engine) {
    change_notes(engine, [](MeetingsView& notes) {
        if (!notes.call) return;
        notes.call->asking = notes.call->ignored = false;
        notes.call->declined = true;
    });
}

void dismiss_ready_notes(engine::Engine& engine) {
    change_notes(engine, [](MeetingsView& notes) { notes.ready.reset(); });
}

void finish_recording(engine::Engine& engine, const std::string& id) {
    change_notes(engine, [&](MeetingsView& notes) {
        if (!notes.recording || notes.recording->id != id) return;
        const std::uint64_t at = std::min<std::uint64_t>(now(), INT64_MAX);
        const std::uint64_t length = at > notes.recording->since_ms ? at - notes.recording->since_ms : 0;
        notes.ready = ReadyView{id, notes.recording->title, std::max<std::uint64_t>(1, (length + 59'999) / 60'000)};
        notes.recording.reset();
    });
    request_meeting_summary(engine, id);
    refresh_voice_helper(engine);
}

void request_meeting_summary(engine::Engine& engine, const std::string& id) {
    if (store_of(engine)) {
        auto write = [id, at = now()](store::Connection& conn) { return mark_summary_pending(conn, id, at); };
        store::save_in_background(*store_of(engine), "a meeting's summary", std::move(write));
    }
    meetings_of(engine)->summary_wakeup->notify_one();
}

void set_summarizing(engine::Engine& engine, std::optional<api::meetings::Summarizing> progress) {
    change_notes(engine, [&](MeetingsView& notes) { notes.summarizing = std::move(progress); });
}

namespace {

// What the helper's configuration is made of.
bool same_voice_settings(const config::AiSettings& a, const config::AiSettings& b) {
    return a.dictation == b.dictation && a.meetings == b.meetings && a.meeting_apps == b.meeting_apps &&
           a.shortcut == b.shortcut && a.microphone == b.microphone && a.languages == b.languages &&
           a.sounds == b.sounds && a.speech_model == b.speech_model;
}

} // namespace

asio::awaitable<void> follow_voice_settings(std::weak_ptr<engine::Engine> weak) {
    std::optional<engine::SettingsChanges::Receiver> changes;
    config::AiSettings seen;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        // Not the event stream: a receiver there would have every request's trace announced.
        changes.emplace(settings_changes_of(*engine)->subscribe());
        seen = engine::ai_snapshot(*engine);
    }
    for (;;) {
        // A lagged receiver looks too: it missed a save.
        auto received = co_await changes->recv();
        if (received.kind == RecvKind::closed) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        const auto now_set = engine::ai_snapshot(*engine);
        if (same_voice_settings(seen, now_set)) continue;
        const bool notes_off = seen.meetings && !now_set.meetings;
        seen = now_set;
        if (notes_off) {
            auto stopped = co_await stop_meeting_notes(engine, "stopped");
            if (!stopped) log::warn(log_target, "couldn't stop notes as they were switched off", {{"error", stopped.error().text()}});
            change_notes(*engine, [](MeetingsView& notes) {
                notes.call.reset();
                notes.error.reset();
            });
        }
        refresh_voice_helper(*engine);
    }
}

void voice_link_lost(std::shared_ptr<engine::Engine> engine) {
    const auto view = meetings_view(*engine);
    if (!view.recording) {
        clear_call(*engine);
        return;
    }
    spawn_meetings_task(engine, end_abandoned_recording(engine, view.recording->id));
}

void note_call(std::shared_ptr<engine::Engine> engine, const api::voice::Call& message) {
    const auto& call = message.seen;
    if (message.active) {
        if (!engine::ai_snapshot(*engine).meetings) return;
        if (meetings_view(*engine).recording) return;
        const std::uint64_t since = now();
        change_notes(*engine, [&](MeetingsView& notes) {
            notes.call = CallView{call.app, call.name, "Take notes on this " + call.name + "?", since, true, false,
                                  false, call.process.value_or("")};
        });
        spawn_meetings_task(engine, ignore_unanswered_call(engine, since));
        return;
    }
    const auto view = meetings_view(*engine);
    const bool stop = view.recording && !view.recording->finishing && view.call && view.call->app == call.app;
    change_notes(*engine, [&](MeetingsView& notes) {
        if (notes.call && notes.call->app == call.app) notes.call.reset();
    });
    if (stop) spawn_meetings_task(engine, stop_after_call(engine));
}

void note_notes_started(engine::Engine& engine, const api::voice::NotesStarted& started) {
    if (started.note) log::info(log_target, "notes without the other side: " + *started.note);
    change_notes(engine, [&](MeetingsView& notes) {
        if (notes.recording && notes.recording->id == started.meeting) notes.recording->far_side = started.far_side;
    });
    if (!store_of(engine)) return;
    auto write = [id = started.meeting, far = started.far_side](store::Connection& conn) {
        return set_meeting_far_side(conn, id, far);
    };
    store::save_in_background(*store_of(engine), "a meeting's far side", std::move(write));
}

void note_segment(engine::Engine& engine, const api::voice::SegmentHeard& heard) {
    if (trim_unicode_space(heard.segment.text).empty() || !store_of(engine)) return;
    auto write = [id = heard.meeting, s = heard.segment](store::Connection& conn) -> store::StoreStatus {
        auto added = append_meeting_segment(conn, id, s);
        if (!added) return std::unexpected(std::move(added.error()));
        return {};
    };
    store::save_in_background(*store_of(engine), "a meeting's transcript", std::move(write));
}

void note_notes_failed(std::shared_ptr<engine::Engine> engine, const api::voice::NotesFailed& failed) {
    spawn_meetings_task(engine, record_failure(engine, failed.meeting, failed.message, now()));
    events_of(*engine)->send(api::VoiceEvent{"notesFailed", {{"message", failed.message}}});
}

} // namespace wyvel::meetings
