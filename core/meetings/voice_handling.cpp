#include "core/meetings/voice_handling.hpp"

#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/voice_link.hpp"

namespace wyvel::meetings {

namespace {

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

// The change under the voice state lock, then the state event.
template <class F>
void change_voice(engine::Engine& engine, F change) {
    {
        std::lock_guard hold(meetings_of(engine)->voice_lock);
        change(meetings_of(engine)->voice);
    }
    engine::emit_state_changed(engine);
}

void voice_event(engine::Engine& engine, std::string kind, nlohmann::ordered_json data) {
    events_of(engine)->send(api::VoiceEvent{std::move(kind), std::move(data)});
}

} // namespace

void remember_dictation(std::vector<api::Recent>& recent, api::Recent entry) {
    if (trim_unicode_space(entry.text).empty()) return;
    recent.insert(recent.begin(), std::move(entry));
    if (recent.size() > 10) recent.resize(10);
}

void handle_voice_message(std::shared_ptr<engine::Engine> engine, api::voice::FromVoice message) {
    auto& e = *engine;
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, api::voice::Ready>) {
                change_voice(e, [&](VoiceState& v) {
                    v.phase = "ready";
                    v.backend = m.backend;
                    v.listening_for_shortcut = m.listening_for_shortcut;
                    v.since_ms.reset();
                });
            } else if constexpr (std::is_same_v<M, api::voice::Loading>) {
                change_voice(e, [](VoiceState& v) { v.phase = "loading"; });
            } else if constexpr (std::is_same_v<M, api::voice::Listening>) {
                change_voice(e, [&](VoiceState& v) {
                    v.phase = "listening";
                    v.since_ms = now();
                    v.microphone = m.microphone;
                    v.error.reset();
                });
                if (m.instead_of) voice_event(e, "microphone", {{"using", m.microphone}, {"insteadOf", *m.instead_of}});
            } else if constexpr (std::is_same_v<M, api::voice::Level>) {
                voice_event(e, "level", {{"level", m.level.value_or(0.0)}});
            } else if constexpr (std::is_same_v<M, api::voice::Transcribing>) {
                change_voice(e, [](VoiceState& v) {
                    v.phase = "transcribing";
                    v.since_ms.reset();
                });
            } else if constexpr (std::is_same_v<M, api::voice::Dictated>) {
                change_voice(e, [&](VoiceState& v) {
                    v.phase = "ready";
                    remember_dictation(v.recent, {m.text, now(), m.app});
                });
                voice_event(e, "done", codec::encode_json(m));
            } else if constexpr (std::is_same_v<M, api::voice::Stopped>) {
                change_voice(e, [](VoiceState& v) {
                    v.phase = "ready";
                    v.since_ms.reset();
                });
                voice_event(e, "stopped", {{"reason", codec::encode_json(m.reason)}});
            } else if constexpr (std::is_same_v<M, api::voice::Failed>) {
                change_voice(e, [&](VoiceState& v) {
                    if (v.phase == "transcribing" || v.phase == "listening") v.phase = "ready";
                    v.since_ms.reset();
                    v.error = m.message;
                });
                voice_event(e, "error", {{"message", m.message}});
            } else if constexpr (std::is_same_v<M, api::voice::Heard>) {
                voice_event(e, "heard", {{"what", m.what}});
            } else if constexpr (std::is_same_v<M, api::voice::Call>) {
                note_call(engine, m);
            } else if constexpr (std::is_same_v<M, api::voice::NotesStarted>) {
                note_notes_started(e, m);
            } else if constexpr (std::is_same_v<M, api::voice::SegmentHeard>) {
                note_segment(e, m);
            } else if constexpr (std::is_same_v<M, api::voice::NotesDone>) {
                finish_recording(e, m.meeting);
            } else if constexpr (std::is_same_v<M, api::voice::NotesFailed>) {
                note_notes_failed(engine, m);
            } else if constexpr (std::is_same_v<M, api::voice::SystemAudio>) {
                meetings_of(e)->system_audio_test_pending.store(false);
                report_system_audio(e, m.heard, m.message);
            }
        },
        message);
}

} // namespace wyvel::meetings
