// Meeting notes: both sides of a call, each cut into pieces at its pauses, transcribed one piece at
// a time between dictations, sent to the daemon as segments on one timeline.
#include "voice/helper_state.hpp"

#include "core/base/log.hpp"
#include "voice/audio/call_app_sound.hpp"
#include "voice/audio/pulse_query.hpp"
#include "voice/audio/system_sound.hpp"

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the stream out of a successful result; a failed one leaves the feed without a capture,
// which the code below reads as a side that isn't recorded. The offset moves the side onto the
// shared timeline in samples, 16 per millisecond at 16 kHz: a stream opened after 250 ms starts at
// sample 4000.
ChunkFeed make_feed(std::shared_ptr<CaptureResult> result, std::chrono::milliseconds offset, Clock::time_point now) {
    ChunkFeed feed;
    feed.started = feed.last_heard = now;
    if (*result) {
        feed.capture = std::move(**result);
        feed.chunker.offset = static_cast<std::uint64_t>(offset.count()) * 16;
    }
    return feed;
}

// Needs state.notes to be set. Each piece carries its own copy of the meeting, so its result can
// be sent without looking at the recorder again.
void queue_chunks(HelperState& state, std::vector<AudioChunk> chunks, Speaker speaker) {
    for (auto& chunk : chunks)
        state.pieces.push_back(NotesPiece{state.notes->meeting, std::move(chunk.samples), chunk.start_ms, speaker});
}

// Ends the meeting once a stop was asked for, the queue is empty and no piece is out with the
// engine, so NotesDone can't overtake a segment still being transcribed. The meeting's name is
// taken out before the reset destroys it.
void finish_notes(HelperState& state) {
    if (state.piece_running || !state.pieces.empty() || !state.notes || !state.notes->stopping) return;
    auto meeting = state.notes->meeting;
    state.notes.reset();
    send(state, api::voice::NotesDone{meeting});
}

// A lent engine leaves state.engine empty, so a running piece or a pending dictation counts as
// having one, and so does a load in progress.
bool any_engine(const HelperState& state) {
    return state.engine || state.loading || state.piece_running || state.transcription_pending;
}

} // namespace

// Checks that notes can begin, then opens both sides in a background job whose result goes to
// on_notes_opened. Until then pending_start holds the meeting and state.notes stays empty.
void start_notes(HelperState& state, const std::string& meeting, const std::vector<std::string>& only) {
    // state.notes outlives the stop until the last piece is transcribed, so a new meeting is also
    // refused during that time.
    if (state.notes || state.pending_start) {
        send(state, api::voice::NotesFailed{meeting, "Quenlo is still finishing the last notes. Try again in a moment."});
        return;
    }
    if (!any_engine(state)) {
        send(state, api::voice::NotesFailed{meeting, "The speech model isn't downloaded yet. Download it in Settings › Models."});
        return;
    }
    state.pending_start = meeting;
    state.stop_requested = false;
    std::optional<std::string> preferred = state.config ? state.config->microphone : std::nullopt;
    state.links.spawn_blocking([meeting, only, preferred]() -> WorkerEvent {
        auto t0 = Clock::now();
        auto list = list_microphones();
        std::optional<std::string> name = list.default_name;
        if (!name && !list.all.empty()) name = list.all.front();
        // Starts out as an error, which stands if no microphone was found. The far side is still
        // tried, because notes can run on one side alone.
        auto microphone = std::make_shared<CaptureResult>(std::unexpected(std::string("There's no microphone.")));
        if (name) *microphone = open_microphone(choose_microphone(preferred, *name, list).name);
        // Each offset is read just after its own side opened, against one starting time. If the
        // microphone takes 120 ms and the far side is ready at 300 ms, their first samples land at
        // 120 and 300 on the timeline.
        auto you_offset = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        auto far_side = std::make_shared<CaptureResult>(capture_system_audio(only));
        auto them_offset = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        return NotesOpened{microphone, far_side, you_offset, them_offset, meeting, only};
    });
}

void on_notes_opened(HelperState& state, NotesOpened opened) {
    auto pending = std::move(state.pending_start);
    // A moved-from optional still counts as holding a value. Without the reset, start_notes would
    // keep refusing and stop_notes would keep waiting for an opening that is over.
    state.pending_start.reset();
    if (pending != opened.meeting) return;
    // One working side is enough to go on; the start fails when both did, and the microphone's
    // error is the one shown.
    if (!*opened.microphone && !*opened.far_side) {
        send(state, api::voice::NotesFailed{opened.meeting, "Notes couldn't start: " + opened.microphone->error()});
        return;
    }
    if (!*opened.microphone)
        log::warn("wyvel_voice::run", fmt::format("notes without the microphone: {}", opened.microphone->error()));
    std::optional<std::string> note;
    if (!*opened.far_side) note = opened.far_side->error();
    send(state, api::voice::NotesStarted{opened.meeting, opened.far_side->has_value(), note});
    auto now = Clock::now();
    NotesRecorder recorder;
    recorder.you = make_feed(opened.microphone, opened.you_offset, now);
    recorder.them = make_feed(opened.far_side, opened.them_offset, now);
    recorder.meeting = opened.meeting;
    recorder.only = opened.only;
    state.notes = std::move(recorder);
    // A stop that came while the devices were opening was only noted. It can be carried out now
    // that state.notes is set and pending_start is clear.
    if (state.stop_requested) stop_notes(state);
}

// Takes in what both sides have recorded, measured against the same moment, and queues the
// finished chunks. It also tells the daemon when the far side seems silent.
void pump_notes(HelperState& state) {
    if (!state.notes) return;
    auto now = Clock::now();
    auto& n = *state.notes;
    auto you = pad_audio_gaps(n.you, now);
    auto them = pad_audio_gaps(n.them, now);
    // If nothing was heard within 60 seconds of the start, one message says so, and the first
    // sound afterwards takes it back. Once them_heard is set, later silence is treated as an
    // ordinary pause in the call.
    if (n.them.capture) {
        if (them.heard) {
            n.them_heard = true;
            if (n.silence_noted) {
                n.silence_noted = false;
                send(state, api::voice::NotesStarted{n.meeting, true, std::nullopt});
            }
        } else if (!n.them_heard && !n.silence_noted && now - n.them.started >= std::chrono::seconds(60)) {
            n.silence_noted = true;
            send(state, api::voice::NotesStarted{n.meeting, false, "Quenlo hasn't heard anyone else on the call yet."});
        }
    }
    queue_chunks(state, std::move(you.chunks), Speaker::you);
    queue_chunks(state, std::move(them.chunks), Speaker::them);
}

void stop_notes(HelperState& state) {
    if (state.pending_start) {
        state.stop_requested = true;
        return;
    }
    if (!state.notes) return;
    // The order matters: the last sound is taken in while the captures are still open, then they
    // are closed, and flushing the chunkers queues the remainder that no pause had cut off yet.
    // NotesDone follows later, from start_next_piece.
    pump_notes(state);
    state.notes->you.capture.reset();
    state.notes->them.capture.reset();
    state.notes->stopping = true;
    queue_chunks(state, flush_chunker(state.notes->you.chunker), Speaker::you);
    queue_chunks(state, flush_chunker(state.notes->them.chunker), Speaker::them);
}

// Lends the engine to the oldest piece, one at a time. It holds back while a dictation is
// recording or being transcribed, so dictation goes ahead of the notes.
void start_next_piece(HelperState& state) {
    if (state.piece_running || state.transcription_pending || state.recording) return;
    if (state.engine) {
        if (state.pieces.empty()) {
            finish_notes(state);
            return;
        }
        auto piece = std::move(state.pieces.front());
        state.pieces.pop_front();
        // The engine can be moved but not copied, while a std::function must be copyable, so the
        // job holds it through a shared pointer. The same pointer brings it back in
        // NotesPieceDone, together with the model path it was lent for.
        auto engine = std::make_shared<SpeechEngine>(std::move(*state.engine));
        state.engine.reset();
        state.piece_running = true;
        std::string lent_for = state.model_path.value_or("");
        auto samples = std::make_shared<std::vector<float>>(std::move(piece.samples));
        state.links.spawn_blocking([engine, lent_for, samples, meeting = piece.meeting, start_ms = piece.start_ms,
                                    speaker = piece.speaker]() -> WorkerEvent {
            auto text = transcribe_samples(*engine, *samples);
            std::expected<std::string, std::string> trimmed =
                text ? std::expected<std::string, std::string>(trimmed_text(*text)) : std::unexpected(text.error());
            // The piece's length in milliseconds follows from its sample count: 40000 samples from
            // 5000 ms last 2500 ms and end at 7500.
            std::uint64_t end_ms = start_ms + samples->size() * 1000 / 16000;
            return NotesPieceDone{engine, lent_for, meeting, std::move(trimmed), start_ms, end_ms, speaker};
        });
        return;
    }
    // The guard above ruled out a lent engine, so with no load under way none is coming back. The
    // pieces are dropped so that a stopped meeting can still finish.
    if (!state.loading && !state.pieces.empty()) {
        log::warn("wyvel_voice::run", "no speech model for the notes", {{"dropped", state.pieces.size()}});
        state.pieces.clear();
    }
    finish_notes(state);
}

namespace {

constexpr auto far_side_quiet = std::chrono::seconds(30);
constexpr auto probe_gap = std::chrono::seconds(1);

// The far side may still switch away from the call app's own sound.
bool may_switch(const NotesRecorder& n) {
    return n.them.capture && n.them.capture->call_app && !n.fallback_done && !n.stopping;
}

void switch_far_side(HelperState& state) {
    auto& n = *state.notes;
    // Set before the job starts, so neither another switch nor another probe begins while the new
    // capture opens. It stays set if opening fails, which limits a recording to one attempt.
    n.fallback_done = true;
    log::warn("wyvel_voice::run", "the call app's own sound gave nothing; recording every app's sound",
              {{"ended", n.them.ended}});
    state.links.spawn_blocking([meeting = n.meeting]() -> WorkerEvent {
        return AllAppsSoundOpened{std::make_shared<CaptureResult>(capture_system_audio({})), meeting};
    });
}

} // namespace

// A stream that ended is replaced at once. One that is merely quiet for 30 seconds might be a
// quiet call, so a job first asks whether the call app is playing anything, with one probe at a
// time and at least a second between their starts.
void check_far_side(HelperState& state) {
    if (!state.notes || !may_switch(*state.notes)) return;
    auto& n = *state.notes;
    if (n.them.ended) return switch_far_side(state);
    auto now = Clock::now();
    if (now - n.them.last_heard < far_side_quiet || n.probe_running || now - n.last_probe < probe_gap) return;
    n.probe_running = true;
    n.last_probe = now;
    state.links.spawn_blocking([meeting = n.meeting, only = n.only]() -> WorkerEvent {
        return CallAppProbed{meeting, call_app_playing(only)};
    });
}

void on_call_app_probed(HelperState& state, CallAppProbed probed) {
    if (!state.notes || state.notes->meeting != probed.meeting) return;
    auto& n = *state.notes;
    n.probe_running = false;
    // Sound that reached the recording meanwhile answers the question too.
    if (probed.playing && may_switch(n) && Clock::now() - n.them.last_heard >= far_side_quiet) switch_far_side(state);
}

void on_all_apps_sound(HelperState& state, AllAppsSoundOpened opened) {
    if (!state.notes || state.notes->meeting != opened.meeting) return;
    if (!*opened.capture) {
        log::warn("wyvel_voice::run", fmt::format("couldn't record every app's sound: {}", opened.capture->error()));
        return;
    }
    auto& them = state.notes->them;
    // Only the capture is replaced; the chunker keeps its place on the timeline. If opening
    // failed, the return above leaves the old capture as it was.
    them.capture = std::move(**opened.capture);
    them.ended = false;
    them.last_heard = Clock::now();
}

// The engine goes back first, even when the piece failed, so that the parked dictation at the end
// can use it. A failed piece is logged and skipped, and one with no words sends nothing.
void on_piece_done(HelperState& state, NotesPieceDone done) {
    return_engine(state, std::move(*done.engine), done.lent_for);
    state.piece_running = false;
    if (!done.text) {
        log::warn("wyvel_voice::run", fmt::format("a piece of the call wasn't transcribed: {}", done.text.error()));
    } else if (!done.text->empty()) {
        send(state, api::voice::SegmentHeard{done.meeting, {done.speaker, done.start_ms, done.end_ms, *done.text}});
    }
    transcribe_parked(state);
}

} // namespace wyvel::voice
