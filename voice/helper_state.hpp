#pragma once
// Everything the helper keeps while linked to the daemon, changed only on the link's loop, one
// input at a time: the daemon's commands, shortcut events, results of background work, ticks.

#include "voice/audio/audio_capture.hpp"
#include "voice/call_detection.hpp"
#include "voice/chunker.hpp"
#include "voice/desktop/gesture_machine.hpp"
#include "voice/audio/loudness.hpp"
#include "voice/desktop/pasting.hpp"
#include "voice/speech_engine.hpp"
#include "voice/desktop/key_names.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::voice {

struct DictationRecording {
    std::unique_ptr<AudioCapture> capture;
    std::vector<float> samples;
    std::chrono::steady_clock::time_point started, last_level;
    std::size_t scanned = 0;
    SilenceRun silence;
    bool hands_free = false;
    bool microphone_checked = false;
};

struct ParkedDictation {
    std::optional<ForegroundApp> app;
    std::vector<float> samples;
};

struct DictationFailed {
    std::string message;
};
struct DictationEmpty {};
struct DictationDelivered {
    std::string text;
    std::optional<std::string> app;
    api::voice::Outcome outcome;
    float seconds = 0;
    std::uint32_t ms = 0;
    std::optional<std::uint32_t> target;
};
using DictationResult = std::variant<DictationFailed, DictationEmpty, DictationDelivered>;

struct ModelLoaded {
    std::string path;
    std::shared_ptr<std::expected<SpeechEngine, std::string>> outcome;
};
struct DictationDone {
    std::shared_ptr<SpeechEngine> engine;
    std::string lent_for; // the model path when the engine was lent
    DictationResult result;
};
using CaptureResult = std::expected<std::unique_ptr<AudioCapture>, std::string>;
struct NotesOpened {
    std::shared_ptr<CaptureResult> microphone, far_side;
    std::chrono::milliseconds you_offset{}, them_offset{};
    std::string meeting;
    std::vector<std::string> only;
};
struct NotesPieceDone {
    std::shared_ptr<SpeechEngine> engine;
    std::string lent_for;
    std::string meeting;
    std::expected<std::string, std::string> text;
    std::uint64_t start_ms = 0, end_ms = 0;
    Speaker speaker = Speaker::you;
};
struct AllAppsSoundOpened {
    std::shared_ptr<CaptureResult> capture;
    std::string meeting;
};
// Whether the call app played sound while its own recording stayed quiet.
struct CallAppProbed {
    std::string meeting;
    bool playing = false;
};
struct MicrophoneUsers {
    std::vector<std::string> programs;
};
struct SystemAudioTested {
    std::expected<bool, std::string> heard;
};
using WorkerEvent =
    std::variant<ModelLoaded, DictationDone, NotesOpened, NotesPieceDone, AllAppsSoundOpened, CallAppProbed, MicrophoneUsers,
                 SystemAudioTested>;

struct NotesRecorder {
    ChunkFeed you, them;
    std::string meeting;
    std::vector<std::string> only;
    bool stopping = false;
    bool them_heard = false;
    bool silence_noted = false;
    bool fallback_done = false;
    // Listening for the call app's peaks takes a moment, so it runs off the loop, one at a time.
    bool probe_running = false;
    std::chrono::steady_clock::time_point last_probe{};
};

struct NotesPiece {
    std::string meeting;
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    Speaker speaker = Speaker::you;
};

struct AppliedShortcut {
    ShortcutKey key = ShortcutKey::ctrl_win;
    std::vector<Modifier> modifiers;
    std::optional<std::string> key_name;
    bool operator==(const AppliedShortcut&) const = default;
};

// What the state reaches the rest of the program through; the link fills it, tests fake it.
struct HelperLinks {
    std::function<void(const api::voice::FromVoice&)> send;
    // Runs the job on the blocking pool and hands its event back to the loop.
    std::function<void(std::function<WorkerEvent()>)> spawn_blocking;
    // Runs the job on the blocking pool; nothing comes back.
    std::function<void(std::function<void()>)> spawn_detached;
    std::function<void(ShortcutEvent)> shortcut_sink;
};

struct HelperState {
    std::optional<api::voice::VoiceConfig> config;
    std::optional<SpeechEngine> engine;
    std::optional<std::string> model_path;
    bool loading = false;
    bool transcription_pending = false;
    bool piece_running = false;

    bool hook_applied = false;
    std::optional<AppliedShortcut> applied_shortcut;
    std::optional<std::string> last_hook_error;
    std::optional<std::chrono::steady_clock::time_point> last_setup_try;
    std::chrono::steady_clock::time_point last_hook_check;

    bool shortcut_test = false;
    GestureMachine gesture;

    std::optional<DictationRecording> recording;
    std::optional<ParkedDictation> parked;
    std::optional<std::uint32_t> last_target;

    std::optional<NotesRecorder> notes;
    std::optional<std::string> pending_start;
    bool stop_requested = false;
    std::deque<NotesPiece> pieces;

    CallTracker calls;
    std::vector<std::string> last_users;
    bool users_poll_running = false;
    bool system_audio_test_running = false;
    std::chrono::steady_clock::time_point last_users_poll;

    std::chrono::steady_clock::time_point base;
    HelperLinks links;

    explicit HelperState(HelperLinks links);
};

// False for the daemon's `end`.
bool handle_command(HelperState& state, api::voice::ToVoice command);
void handle_worker_event(HelperState& state, WorkerEvent event);
void handle_shortcut_event(HelperState& state, const ShortcutEvent& event);
void tick(HelperState& state);

void send(HelperState& state, const api::voice::FromVoice& message);
void send_ready(HelperState& state);

// Dictation, on the same loop.
void start_dictation(HelperState& state, bool hands_free);
void stop_dictation(HelperState& state);
void cancel_dictation(HelperState& state, api::voice::StopReason reason);
void run_gesture_action(HelperState& state, GestureAction action, bool hands_free);
void take_in_audio(HelperState& state);
void check_recording(HelperState& state);
void finish_dictation(HelperState& state, DictationDone done);
// Puts a lent engine back, unless a newer model was asked for meanwhile.
void return_engine(HelperState& state, SpeechEngine engine, const std::string& lent_for);
GestureMode gesture_mode(const std::optional<api::voice::VoiceConfig>& config);
// Transcribes a dictation that waited for a notes piece to give the engine back.
void transcribe_parked(HelperState& state);

// Meeting notes, on the same loop.
void start_notes(HelperState& state, const std::string& meeting, const std::vector<std::string>& only);
void stop_notes(HelperState& state);
void pump_notes(HelperState& state);
void start_next_piece(HelperState& state);
void on_notes_opened(HelperState& state, NotesOpened opened);
void on_piece_done(HelperState& state, NotesPieceDone done);
void check_far_side(HelperState& state);
void on_all_apps_sound(HelperState& state, AllAppsSoundOpened opened);
void on_call_app_probed(HelperState& state, CallAppProbed probed);

} // namespace wyvel::voice
