// Dictation: record the microphone while the shortcut says so, transcribe on the blocking pool,
// deliver the text where the user was typing.
#include "voice/helper_state.hpp"

#include "voice/audio/loudness.hpp"
#include "voice/audio/pulse_query.hpp"
#include "voice/speech_engine.hpp"

#include <X11/XKBlib.h>

#include <algorithm>
#include <limits>

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

void beep(const HelperState& state) {
    if (!state.config || !state.config->sounds) return;
    // The desktop's own bell; no display means no sound, and that is fine.
    if (Display* display = XOpenDisplay(nullptr)) {
        XkbBell(display, None, 0, None);
        XFlush(display);
        XCloseDisplay(display);
    }
}

void reset_gesture(HelperState& state) {
    state.gesture.reset(state.gesture.mode);
}

void transcribe_dictation(HelperState& state, ParkedDictation dictation) {
    if (!state.engine) {
        state.transcription_pending = false;
        send(state, api::voice::Stopped{api::voice::StopReason::empty});
        return;
    }
    auto engine = std::make_shared<SpeechEngine>(std::move(*state.engine));
    state.engine.reset();
    state.transcription_pending = true;
    send(state, api::voice::Transcribing{});
    std::string lent_for = state.model_path.value_or("");
    auto samples = std::make_shared<std::vector<float>>(std::move(dictation.samples));
    state.links.spawn_blocking([engine, samples, app = dictation.app, lent_for]() -> WorkerEvent {
        auto started = Clock::now();
        auto text = transcribe_samples(*engine, *samples);
        if (!text) return DictationDone{engine, lent_for, DictationFailed{text.error()}};
        auto trimmed = trimmed_text(*text);
        if (trimmed.empty()) return DictationDone{engine, lent_for, DictationEmpty{}};
        auto delivery = deliver_dictation(trimmed, app);
        if (delivery.result.kind == DeliveryKind::failed)
            return DictationDone{engine, lent_for, DictationFailed{delivery.result.reason}};
        DictationDelivered delivered;
        delivered.text = trimmed;
        switch (delivery.result.kind) {
        case DeliveryKind::pasted: delivered.outcome = api::voice::Pasted{}; break;
        case DeliveryKind::focus_moved: delivered.outcome = api::voice::FocusMoved{}; break;
        case DeliveryKind::copied:
        case DeliveryKind::failed: delivered.outcome = api::voice::Copied{delivery.result.reason}; break;
        }
        if (delivery.result.kind == DeliveryKind::focus_moved)
            delivered.app = delivery.now_in_front ? delivery.now_in_front->name : std::nullopt;
        else
            delivered.app = app ? app->name : std::nullopt;
        delivered.seconds = static_cast<float>(samples->size()) / 16000.0f;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        delivered.ms = static_cast<std::uint32_t>(std::min<long long>(ms, std::numeric_limits<std::uint32_t>::max()));
        if (app) delivered.target = app->process;
        return DictationDone{engine, lent_for, std::move(delivered)};
    });
}

} // namespace

void return_engine(HelperState& state, SpeechEngine engine, const std::string& lent_for) {
    // An engine of a model that has since been replaced would transcribe under the new model's
    // name; it goes, and the newer load fills the slot.
    if (state.model_path != lent_for) return;
    state.engine = std::move(engine);
}

void start_dictation(HelperState& state, bool hands_free) {
    if (!state.config || !state.config->dictation) {
        reset_gesture(state);
        return;
    }
    if (state.recording) return;
    if (state.transcription_pending || state.shortcut_test || state.parked) {
        reset_gesture(state);
        return;
    }
    if (!state.engine && !state.piece_running) {
        reset_gesture(state);
        send(state, api::voice::Failed{state.loading ? "The speech model is still loading. Try again in a moment."
                                                    : "The speech model isn't downloaded yet. Download it in Settings › Models."});
        return;
    }
    auto list = list_microphones();
    std::optional<std::string> name = list.default_name;
    if (!name && !list.all.empty()) name = list.all.front();
    if (!name) {
        reset_gesture(state);
        send(state, api::voice::Failed{"There's no microphone. Connect one, or choose another in Settings › Dictation."});
        return;
    }
    auto choice = choose_microphone(state.config->microphone, *name, list);
    auto capture = open_microphone(choice.name);
    if (!capture) {
        reset_gesture(state);
        send(state, api::voice::Failed{capture.error()});
        return;
    }
    beep(state);
    DictationRecording recording;
    recording.capture = std::move(*capture);
    recording.started = recording.last_level = Clock::now();
    recording.hands_free = hands_free;
    state.recording = std::move(recording);
    send(state, api::voice::Listening{choice.name, choice.passed_over});
}

void take_in_audio(HelperState& state) {
    if (!state.recording || !state.recording->capture) return;
    auto drained = drain_capture(*state.recording->capture);
    for (auto& block : drained.blocks)
        state.recording->samples.insert(state.recording->samples.end(), block.begin(), block.end());
}

void check_recording(HelperState& state) {
    if (!state.recording) return;
    auto& r = *state.recording;
    if (!r.microphone_checked && r.samples.size() >= 4800) {
        r.microphone_checked = true;
        if (is_all_zero(r.samples)) {
            state.recording.reset();
            reset_gesture(state);
            send(state, api::voice::Failed{"Can't hear the microphone. Check Settings › Dictation."});
            return;
        }
    }
    auto now = Clock::now();
    if (now - r.last_level >= std::chrono::milliseconds(100)) {
        r.last_level = now;
        std::size_t from = r.samples.size() > 1600 ? r.samples.size() - 1600 : 0;
        send(state, api::voice::Level{api::voice::json_f32(audio_level(std::span(r.samples).subspan(from)))});
    }
    bool silent = false;
    if (r.hands_free) silent = r.silence.feed(std::span(r.samples).subspan(r.scanned));
    r.scanned = r.samples.size();
    if (silent) {
        reset_gesture(state);
        cancel_dictation(state, api::voice::StopReason::silence);
    } else if (now - r.started >= std::chrono::seconds(600)) {
        reset_gesture(state);
        stop_dictation(state);
    }
}

void cancel_dictation(HelperState& state, api::voice::StopReason reason) {
    if (!state.recording) return;
    state.recording.reset();
    beep(state);
    send(state, api::voice::Stopped{reason});
}

void stop_dictation(HelperState& state) {
    take_in_audio(state);
    if (!state.recording) return;
    auto recording = std::move(*state.recording);
    state.recording.reset();
    beep(state);
    recording.capture.reset();
    ParkedDictation dictation{foreground_app(), std::move(recording.samples)};
    if (!state.engine && state.piece_running) {
        state.transcription_pending = true;
        send(state, api::voice::Transcribing{});
        state.parked = std::move(dictation);
        return;
    }
    transcribe_dictation(state, std::move(dictation));
}

void transcribe_parked(HelperState& state) {
    if (!state.parked) return;
    auto parked = std::move(*state.parked);
    state.parked.reset();
    transcribe_dictation(state, std::move(parked));
}

void finish_dictation(HelperState& state, DictationDone done) {
    return_engine(state, std::move(*done.engine), done.lent_for);
    state.transcription_pending = false;
    std::visit(
        [&state](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, DictationEmpty>) {
                send(state, api::voice::Stopped{api::voice::StopReason::empty});
            } else if constexpr (std::is_same_v<R, DictationFailed>) {
                send(state, api::voice::Failed{r.message});
            } else {
                state.last_target = r.target;
                send(state, api::voice::Dictated{r.text, r.outcome, r.app, api::voice::json_f32(r.seconds), r.ms});
            }
        },
        std::move(done.result));
}

void handle_shortcut_event(HelperState& state, const ShortcutEvent& event) {
    if (state.shortcut_test) {
        if (event.kind == ShortcutEventKind::pressed) send(state, api::voice::Heard{"down"});
        if (event.kind == ShortcutEventKind::released) send(state, api::voice::Heard{"up"});
    }
    bool hands_free = true;
    if (event.kind == ShortcutEventKind::space) {
        if (!state.config || state.config->shortcut.mode == ShortcutMode::hold) return;
    } else {
        hands_free = state.config && state.config->shortcut.key == ShortcutKey::custom && state.config->shortcut.mode != ShortcutMode::hold;
    }
    auto since = std::chrono::duration_cast<Since>(event.time - state.base);
    if (auto action = state.gesture.on_event(event.kind, since)) run_gesture_action(state, *action, hands_free);
}

void run_gesture_action(HelperState& state, GestureAction action, bool hands_free) {
    if (state.shortcut_test) {
        if (action == GestureAction::start) send(state, api::voice::Heard{"shortcut"});
        reset_gesture(state);
        return;
    }
    switch (action) {
    case GestureAction::start: start_dictation(state, hands_free); break;
    case GestureAction::stop: stop_dictation(state); break;
    case GestureAction::cancel: cancel_dictation(state, api::voice::StopReason::cancelled); break;
    }
}

} // namespace wyvel::voice
