/*
 * Turns commands, results of background jobs and regular ticks into changes of one HelperState and
 * messages to the daemon. Slow work, such as loading a model or listing microphone users, goes out
 * through the links as a job, and its result comes back as a worker event that clears the matching
 * busy flag and updates the state. Jobs therefore carry copies of what they need and leave the
 * state alone. The shortcut hook is kept in step with the settings from several places: a new
 * config, a shortcut test, and the tick, which also notices a dead hook and retries failed
 * installs.
 */
#include "voice/helper_state.hpp"

#include "core/base/log.hpp"

#include <fmt/ranges.h>
#include "voice/audio/pulse_query.hpp"
#include "voice/audio/system_sound.hpp"
#include "voice/desktop/shortcut_hook.hpp"

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

// Modifiers and key name are filled in only for a custom key. A leftover custom entry beside a
// built-in key therefore doesn't count as a change when the result is compared with
// applied_shortcut.
AppliedShortcut wanted_shortcut(const api::voice::VoiceConfig& config) {
    AppliedShortcut wanted{config.shortcut.key, {}, std::nullopt};
    if (config.shortcut.key == ShortcutKey::custom && config.shortcut.custom) {
        wanted.modifiers = config.shortcut.custom->modifiers;
        wanted.key_name = config.shortcut.custom->key;
    }
    return wanted;
}

// Does nothing when the same shortcut is already in place. A failure is kept in last_hook_error so
// that a shortcut test can show it.
void install_shortcut(HelperState& state) {
    if (!state.config || !state.config->dictation) {
        state.hook_applied = false;
        state.applied_shortcut.reset();
        return;
    }
    auto wanted = wanted_shortcut(*state.config);
    if (state.hook_applied && state.applied_shortcut == wanted) return;
    state.hook_applied = false;
    // Stamped before the attempt, so failed tries count too and the tick spaces its retries from
    // here.
    state.last_setup_try = Clock::now();
    std::optional<CustomKeys> custom;
    if (wanted.key == ShortcutKey::custom) custom = state.config->shortcut.custom;
    auto set = set_shortcut(wanted.key, custom, state.links.shortcut_sink);
    if (set) {
        state.hook_applied = true;
        state.applied_shortcut = wanted;
        state.last_hook_error.reset();
    } else {
        log::warn("wyvel_voice::run", fmt::format("shortcut: {}", set.error()));
        state.applied_shortcut.reset();
        state.last_hook_error = set.error();
    }
}

void apply_shortcut_settings(HelperState& state) {
    // Settings that arrive during a recording wait; the tick calls this again and picks them up
    // once the recording is over.
    if (state.recording) return;
    auto mode = gesture_mode(state.config);
    // This runs on every tick, so resetting without a change of mode would wipe out a gesture in
    // progress.
    if (mode != state.gesture.mode) state.gesture.reset(mode);
    if (!state.config || !state.config->dictation) {
        state.hook_applied = false;
        state.applied_shortcut.reset();
        return;
    }
    if (state.applied_shortcut == wanted_shortcut(*state.config)) return;
    // Replaces a working shortcut at once and makes the very first try. After a failed try
    // hook_applied is false and last_setup_try is set, so the next attempt is left to the tick's
    // five-second retry.
    if (state.hook_applied || !state.last_setup_try) install_shortcut(state);
}

// The path is recorded before the job starts because on_model_loaded compares against it to drop
// results of superseded loads. The old engine is let go first, so the state doesn't hold it while
// the new one loads.
void load_model(HelperState& state, std::string path) {
    state.model_path = path;
    state.engine.reset();
    state.loading = true;
    send(state, api::voice::Loading{});
    state.links.spawn_blocking([path]() -> WorkerEvent {
        auto outcome = std::make_shared<std::expected<SpeechEngine, std::string>>(load_speech_model(path));
        return ModelLoaded{path, std::move(outcome)};
    });
}

void apply_config(HelperState& state, api::voice::VoiceConfig config) {
    if (!config.meetings) clear_calls(state.calls);
    state.config = std::move(config);
    apply_shortcut_settings(state);
    const auto& model = state.config->model;
    // A config without a model, or with the same path, keeps the current engine and only answers
    // with Ready.
    if (model && (!state.model_path || *state.model_path != model->path)) {
        load_model(state, model->path);
        // No Ready yet: on_model_loaded sends it, or Failed, when the load ends.
        return;
    }
    send_ready(state);
}

void on_model_loaded(HelperState& state, ModelLoaded loaded) {
    // If B is requested while A loads, A's late result stops here and loading stays true until B's
    // arrives.
    if (state.model_path != loaded.path) return; // a later config asked for another model
    state.loading = false;
    if (!*loaded.outcome) {
        send(state, api::voice::Failed{loaded.outcome->error()});
        return;
    }
    log::info("wyvel_voice", "speech model loaded", {{"backend", (*loaded.outcome)->backend}});
    state.engine = std::move(**loaded.outcome);
    send_ready(state);
}

void test_shortcut(HelperState& state, bool on) {
    state.shortcut_test = on;
    // Drops a half-finished gesture both on entering and on leaving the test, while keeping the
    // mode.
    state.gesture.reset(state.gesture.mode);
    if (!on) return;
    cancel_dictation(state, api::voice::StopReason::cancelled);
    // Tries right away instead of waiting for the tick's retry interval.
    if (!state.hook_applied) install_shortcut(state);
    if (!state.hook_applied)
        send(state, api::voice::Failed{state.last_hook_error.value_or(
                        "Quenlo can't see the shortcut. Check that Quenlo runs in an X11 session, then restart Quenlo.")});
}

Since since_base(const HelperState& state, Clock::time_point at) {
    return std::chrono::duration_cast<Since>(at - state.base);
}

// Starts at most one poll at a time, and no sooner than a second after the previous start.
void poll_microphone_users(HelperState& state) {
    auto now = Clock::now();
    if (!state.config || !state.config->meetings || state.users_poll_running) return;
    if (now - state.last_users_poll < std::chrono::seconds(1)) return;
    state.users_poll_running = true;
    state.last_users_poll = now;
    state.links.spawn_blocking([]() -> WorkerEvent { return MicrophoneUsers{microphone_users()}; });
}

void on_microphone_users(HelperState& state, MicrophoneUsers users) {
    // Cleared before the config check below; otherwise switching meetings off during a poll would
    // leave the flag set and block later polls.
    state.users_poll_running = false;
    // Polls can come every second, so only a changed list is logged.
    if (users.programs != state.last_users) {
        log::info("wyvel_voice", "microphone users", {{"apps", fmt::format("{}", fmt::join(users.programs, ","))}});
        state.last_users = users.programs;
    }
    // The config may have changed while the job was running.
    if (!state.config || !state.config->meetings) return;
    std::vector<DetectedCall> matches;
    for (const auto& program : users.programs) {
        auto match = match_meeting_app(program, *state.config->meetings);
        // Two programs that match the same app count as one call, and the first match is kept.
        if (match && std::ranges::none_of(matches, [&](const DetectedCall& m) { return m.app == match->app; }))
            matches.push_back(*match);
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.base);
    for (const auto& event : update_calls(state.calls, now, matches, state.recording.has_value()))
        send(state, api::voice::Call{{event.call.app, event.call.name,
                                      event.call.process.empty() ? std::nullopt : std::optional(event.call.process)},
                                     event.started});
}

} // namespace

// The last poll is dated one second back so that the first tick with meetings enabled can poll
// immediately. Double tap is also what gesture_mode gives without a config.
HelperState::HelperState(HelperLinks l)
    : last_hook_check(Clock::now()), last_users_poll(Clock::now() - std::chrono::seconds(1)), base(Clock::now()),
      links(std::move(l)) {
    gesture.reset(GestureMode::double_tap);
}

void send(HelperState& state, const api::voice::FromVoice& message) {
    if (state.links.send) state.links.send(message);
}

// The shortcut is reported as working only if it was installed and the hook is still running.
void send_ready(HelperState& state) {
    send(state, api::voice::Ready{state.engine ? std::optional(state.engine->backend) : std::nullopt,
                                  state.hook_applied && hook_is_running()});
}

// Only a custom key can use double tap: a built-in key gives hold whatever mode is configured, and
// so does a custom key set to hold.
GestureMode gesture_mode(const std::optional<api::voice::VoiceConfig>& config) {
    if (!config) return GestureMode::double_tap;
    if (config->shortcut.key != ShortcutKey::custom || config->shortcut.mode == ShortcutMode::hold) return GestureMode::hold;
    return GestureMode::double_tap;
}

bool handle_command(HelperState& state, api::voice::ToVoice command) {
    return std::visit(
        [&state](auto&& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, api::voice::VoiceConfig>) {
                apply_config(state, std::move(c));
            } else if constexpr (std::is_same_v<C, api::voice::Dictate>) {
                switch (c.action) {
                case api::voice::DictateAction::start: {
                    using S = GestureState;
                    auto g = state.gesture.state;
                    // A start is ignored while the gesture is already latched or holding, so it
                    // can't begin a second dictation on top.
                    if (g == S::latched || g == S::latched_press || g == S::holding) break;
                    state.gesture.on_event(ShortcutEventKind::space, since_base(state, Clock::now()));
                    start_dictation(state, true);
                    break;
                }
                case api::voice::DictateAction::stop:
                    state.gesture.reset(state.gesture.mode);
                    stop_dictation(state);
                    break;
                case api::voice::DictateAction::cancel:
                    state.gesture.reset(state.gesture.mode);
                    cancel_dictation(state, api::voice::StopReason::cancelled);
                    break;
                }
            } else if constexpr (std::is_same_v<C, api::voice::Paste>) {
                // Target and text are copied because the job runs off the loop, where last_target
                // may change meanwhile.
                state.links.spawn_detached([target = state.last_target, text = c.text] { paste_into(target, text); });
            } else if constexpr (std::is_same_v<C, api::voice::Copy>) {
                copy_text(c.text);
            } else if constexpr (std::is_same_v<C, api::voice::TestShortcut>) {
                test_shortcut(state, c.on);
            } else if constexpr (std::is_same_v<C, api::voice::Notes>) {
                if (auto* start = std::get_if<api::voice::NotesStart>(&c.action)) {
                    start_notes(state, start->meeting, start->only);
                } else {
                    stop_notes(state);
                    // Lets queued pieces move on now rather than at the next tick.
                    start_next_piece(state);
                }
            } else if constexpr (std::is_same_v<C, api::voice::TestSystemAudio>) {
                // A request during a running test starts nothing; the one result answers both.
                if (!state.system_audio_test_running) {
                    state.system_audio_test_running = true;
                    state.links.spawn_blocking([]() -> WorkerEvent { return SystemAudioTested{test_system_audio()}; });
                }
            } else if constexpr (std::is_same_v<C, api::voice::End>) {
                return false;
            }
            return true;
        },
        std::move(command));
}

void handle_worker_event(HelperState& state, WorkerEvent event) {
    std::visit(
        [&state](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ModelLoaded>) on_model_loaded(state, std::move(e));
            else if constexpr (std::is_same_v<E, DictationDone>) finish_dictation(state, std::move(e));
            else if constexpr (std::is_same_v<E, NotesOpened>) on_notes_opened(state, std::move(e));
            else if constexpr (std::is_same_v<E, NotesPieceDone>) on_piece_done(state, std::move(e));
            else if constexpr (std::is_same_v<E, AllAppsSoundOpened>) on_all_apps_sound(state, std::move(e));
            else if constexpr (std::is_same_v<E, CallAppProbed>) on_call_app_probed(state, std::move(e));
            else if constexpr (std::is_same_v<E, MicrophoneUsers>) on_microphone_users(state, std::move(e));
            else if constexpr (std::is_same_v<E, SystemAudioTested>) {
                state.system_audio_test_running = false;
                // This tests whether the check worked, not whether sound was heard: a successful
                // check that heard nothing sends false without an error, a failed one sends false
                // with its message.
                if (e.heard) send(state, api::voice::SystemAudio{*e.heard, std::nullopt});
                else send(state, api::voice::SystemAudio{false, e.heard.error()});
            }
        },
        std::move(event));
}

// Does the time-driven work. The hook check comes before the retry, so a hook found dead can be
// reinstalled in the same tick.
void tick(HelperState& state) {
    poll_microphone_users(state);
    pump_notes(state);
    check_far_side(state);
    start_next_piece(state);
    apply_shortcut_settings(state);
    if (auto action = state.gesture.on_timer(since_base(state, Clock::now()))) run_gesture_action(state, *action, false);
    auto now = Clock::now();
    if (now - state.last_hook_check >= std::chrono::seconds(2)) {
        state.last_hook_check = now;
        // A hook installed at 0 s that dies at 10 s is noticed by about 12 s. Ready then reports
        // the loss, and since more than five seconds have passed since the last try, the retry
        // below runs at once.
        if (state.hook_applied && !hook_is_running()) {
            state.hook_applied = false;
            state.applied_shortcut.reset();
            send_ready(state);
        }
    }
    if (!state.hook_applied && state.config && state.config->dictation &&
        (!state.last_setup_try || now - *state.last_setup_try > std::chrono::seconds(5))) {
        install_shortcut(state);
        // Only success is announced; a failed retry is just logged, so the daemon isn't sent the
        // same state every few seconds.
        if (state.hook_applied) send_ready(state);
    }
    take_in_audio(state);
    check_recording(state);
}

} // namespace wyvel::voice
