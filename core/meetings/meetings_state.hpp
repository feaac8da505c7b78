#pragma once
// What meeting notes and the voice helper keep in the engine: the helper's link, the dictation
// state, the notes state, the summary runner's signals, and their locks. No lock here is ever
// held across a wait; the link lock may be taken before the others, never after.

#include "core/api/records/meeting_records.hpp"
#include "core/api/records/voice_records.hpp"
#include "core/base/async/keyed_lock.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"
#include "core/models/cancel_token.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::meetings {

// Messages waiting for one helper's socket, as written text. The helper is local and reads
// promptly; the bound only stops a stuck one from growing the daemon: past it the link closes.
class VoiceQueue {
public:
    static constexpr std::size_t message_limit = 4096;

    // False once the queue is closed (the message is dropped). `last` closes it after this one.
    bool put(std::string text, bool last = false);
    void close();
    bool closed() const;
    // The next message; none once closed and drained.
    asio::awaitable<std::optional<std::string>> next();

private:
    mutable std::mutex lock_;
    std::deque<std::string> messages_;
    bool closed_ = false;
    Notify ready_;
};

struct VoiceState {
    std::string phase = "starting";
    std::optional<std::uint64_t> since_ms;
    std::optional<std::string> microphone;
    std::optional<std::string> backend;
    bool listening_for_shortcut = false;
    std::optional<std::string> error;
    std::vector<api::Recent> recent;  // newest first
};

// Waits of the feature, shortened by test builds (WYVEL_MEETINGS_TIME_SCALE).
struct MeetingTimes {
    std::chrono::milliseconds unanswered_call{60'000};
    std::chrono::milliseconds audio_test{30'000};
    std::chrono::milliseconds summary_idle{300'000};
    std::chrono::milliseconds model_request{600'000};
};

struct RunningSummary {
    std::string meeting;
    models::CancelToken cancel;
};

struct MeetingsState {
    std::mutex link_lock;
    std::shared_ptr<VoiceQueue> link;  // the registered helper's queue

    std::mutex voice_lock;
    VoiceState voice;

    // `call`, `recording`, `ready`, `error` and `summarizing`; `on` and `kept` are filled per copy.
    std::mutex notes_lock;
    api::meetings::MeetingsView notes;
    // Serialises the start and the stop of notes, across their waits.
    KeyedLock notes_turn;

    std::atomic<bool> shortcut_test_on{false};
    std::atomic<bool> system_audio_test_pending{false};
    std::atomic<bool> kept{false};  // some meeting is stored

    std::shared_ptr<Notify> summary_wakeup = std::make_shared<Notify>();
    std::mutex running_lock;
    std::optional<RunningSummary> running_summary;

    MeetingTimes times;
    asio::any_io_executor executor;  // set at start: background tasks run here
    TaskGroup tasks;
};

std::shared_ptr<MeetingsState> make_state();

} // namespace wyvel::meetings
