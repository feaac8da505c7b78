#include "core/meetings/voice_link.hpp"

#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/api/state.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/voice_handling.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/model_catalogue.hpp"
#include "core/models/models_of.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace wyvel::meetings {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using engine::EngineError;

const std::string end_text = api::voice::write_to_voice(api::voice::End{});

void mark_voice_loading(engine::Engine& engine) {
    {
        std::lock_guard hold(meetings_of(engine)->voice_lock);
        meetings_of(engine)->voice.phase = "loading";
        meetings_of(engine)->voice.error.reset();
    }
    engine::emit_state_changed(engine);
}

void mark_voice_starting(engine::Engine& engine) {
    {
        std::lock_guard hold(meetings_of(engine)->voice_lock);
        auto& voice = meetings_of(engine)->voice;
        voice.phase = "starting";
        voice.since_ms.reset();
        voice.microphone.reset();
    }
    engine::emit_state_changed(engine);
}

// The speech model's entry of the cached builds list; none while that list is being replaced.
std::optional<api::voice::SpeechModel> installed_speech_model(const engine::Engine& engine) {
    if (!models_of(engine)) return std::nullopt;
    const auto view = models::models_view(engine);
    auto job = std::find_if(view.jobs.begin(), view.jobs.end(), [](const api::JobView& j) { return j.job == "speech"; });
    if (job == view.jobs.end()) return std::nullopt;
    const auto& chosen = job->chosen;
    auto model = std::find_if(view.models.begin(), view.models.end(), [&](const api::ModelView& m) { return m.id == chosen.id; });
    if (model == view.models.end()) return std::nullopt;
    auto file = std::find_if(model->files.begin(), model->files.end(), [&](const api::FileView& f) { return f.quant == chosen.quant; });
    if (file == model->files.end() || !file->installed) return std::nullopt;
    std::unique_lock hold(models_of(engine)->catalogue_lock, std::try_to_lock);
    if (!hold.owns_lock() || !models_of(engine)->catalogue) return std::nullopt;
    auto entries = models::valid_model_entries(*models_of(engine)->catalogue);
    hold.unlock();
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const runtimes::Model& m) { return m.id == chosen.id; });
    if (entry == entries.end()) return std::nullopt;
    auto listed = std::find_if(entry->files.begin(), entry->files.end(),
                               [&](const runtimes::ModelFile& f) { return f.quant == chosen.quant; });
    if (listed == entry->files.end()) return std::nullopt;
    const auto path = models::model_file_path(engine, listed->sha256);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return api::voice::SpeechModel{model->id, model->name, path.string()};
}

asio::awaitable<void> write_messages(api::WebSocketLink* socket, std::shared_ptr<VoiceQueue> queue) {
    while (auto text = co_await queue->next()) {
        if (!co_await socket->write_text(*text)) {
            queue->close();
            break;
        }
    }
    co_await socket->close();
}

// Messages are handled one at a time, in the order they came; one that doesn't read is dropped.
asio::awaitable<void> read_messages(std::shared_ptr<engine::Engine> engine, api::WebSocketLink* socket,
                                    std::shared_ptr<VoiceQueue> queue) {
    while (auto text = co_await socket->read_text()) {
        auto message = api::voice::read_from_voice(*text);
        if (message) handle_voice_message(engine, std::move(*message));
    }
    bool registered = false;
    {
        std::lock_guard hold(meetings_of(*engine)->link_lock);
        if (meetings_of(*engine)->link == queue) {
            meetings_of(*engine)->link.reset();
            registered = true;
        }
    }
    if (registered) {
        mark_voice_starting(*engine);
        voice_link_lost(engine);
    }
    queue->close();
}

} // namespace

bool VoiceQueue::put(std::string text, bool last) {
    {
        std::lock_guard hold(lock_);
        if (closed_) return false;
        if (messages_.size() >= message_limit) {
            closed_ = true;
            messages_.clear();
        } else {
            messages_.push_back(std::move(text));
            closed_ = last;
        }
    }
    ready_.notify_one();
    return true;
}

void VoiceQueue::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
        messages_.clear();
    }
    ready_.notify_one();
}

bool VoiceQueue::closed() const {
    std::lock_guard hold(lock_);
    return closed_;
}

asio::awaitable<std::optional<std::string>> VoiceQueue::next() {
    for (;;) {
        {
            std::lock_guard hold(lock_);
            if (!messages_.empty()) {
                std::string text = std::move(messages_.front());
                messages_.pop_front();
                co_return text;
            }
            if (closed_) co_return std::nullopt;
        }
        co_await ready_.wait();
    }
}

std::shared_ptr<MeetingsState> make_state() { return std::make_shared<MeetingsState>(); }

void spawn_meetings_task(const std::shared_ptr<engine::Engine>& engine, asio::awaitable<void> work) {
    auto executor = meetings_of(*engine)->executor;
    if (!executor) executor = supervisor_of(*engine)->executor();
    meetings_of(*engine)->tasks.spawn(unstranded(executor), std::move(work));
}

asio::awaitable<void> voice_helper_session(std::shared_ptr<engine::Engine> engine,
                                           std::unique_ptr<api::WebSocketLink> socket) {
    auto& state = *meetings_of(*engine);
    auto queue = std::make_shared<VoiceQueue>();
    if (!voice_helper_wanted(*engine)) {
        queue->put(end_text, true);
        co_await write_messages(socket.get(), queue);
        co_return;
    }
    if (runtimes_of(*engine)) {
        // Only brings the cached list up to date, for the speech model's entry.
        auto manifest = co_await runtimes_of(*engine)->builds.get(false);
        if (models_of(*engine)) models::remember_catalogue(*engine, manifest);
    }
    queue->put(api::voice::write_to_voice(build_voice_config(*engine)));
    if (state.shortcut_test_on.load()) queue->put(api::voice::write_to_voice(api::voice::TestShortcut{true}));
    if (state.system_audio_test_pending.load()) queue->put(api::voice::write_to_voice(api::voice::TestSystemAudio{}));
    std::shared_ptr<VoiceQueue> replaced;
    {
        std::lock_guard hold(state.link_lock);
        replaced = std::exchange(state.link, queue);
    }
    if (replaced) replaced->put(end_text, true);
    mark_voice_loading(*engine);
    co_await (read_messages(engine, socket.get(), queue) && write_messages(socket.get(), queue));
}

engine::EngineResult<void> send_to_voice_helper(engine::Engine& engine, const api::voice::ToVoice& message) {
    auto& state = *meetings_of(engine);
    const bool last = std::holds_alternative<api::voice::End>(message);
    std::lock_guard hold(state.link_lock);
    if (state.link) {
        if (state.link->put(api::voice::write_to_voice(message), last)) return {};
        return std::unexpected(EngineError::other("Dictation stopped. Try again in a moment."));
    }
    if (voice_helper_wanted(engine))
        return std::unexpected(EngineError::invalid("Quenlo's voice helper is starting. Try again in a moment."));
    return std::unexpected(EngineError::invalid("Dictation is off. Set it up in Settings › Dictation."));
}

bool voice_helper_wanted(const engine::Engine& engine) {
    const auto ai = engine::ai_snapshot(engine);
    if (ai.dictation || ai.meetings) return true;
    auto& state = *meetings_of(engine);
    {
        std::lock_guard hold(state.voice_lock);
        if (state.voice.phase == "listening" || state.voice.phase == "transcribing") return true;
    }
    {
        std::lock_guard hold(state.notes_lock);
        if (state.notes.recording) return true;
    }
    return state.system_audio_test_pending.load();
}

api::voice::VoiceConfig build_voice_config(const engine::Engine& engine) {
    const auto ai = engine::ai_snapshot(engine);
    api::voice::VoiceConfig out;
    out.dictation = ai.dictation;
    if (ai.meetings) out.meetings = ai.meeting_apps;
    out.shortcut = ai.shortcut;
    out.microphone = ai.microphone;
    out.languages = ai.languages;
    out.sounds = ai.sounds;
    out.model = installed_speech_model(engine);
    return out;
}

void refresh_voice_helper(engine::Engine& engine) {
    if (voice_helper_wanted(engine)) (void)send_to_voice_helper(engine, build_voice_config(engine));
    else (void)send_to_voice_helper(engine, api::voice::End{});
    engine::emit_state_changed(engine);
}

void report_system_audio(engine::Engine& engine, bool heard, const std::optional<std::string>& message) {
    nlohmann::ordered_json data{{"heard", heard},
                                {"message", message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr)}};
    events_of(engine)->send(api::VoiceEvent{"systemAudio", std::move(data)});
    refresh_voice_helper(engine);
}

void test_meeting_audio(std::shared_ptr<engine::Engine> engine) {
    if (meetings_of(*engine)->system_audio_test_pending.exchange(true)) return;
    // Without a helper the flag itself asks for one, which is sent the test as it connects.
    if (!send_to_voice_helper(*engine, api::voice::TestSystemAudio{})) engine::emit_state_changed(*engine);
    auto timeout = [](std::shared_ptr<engine::Engine> engine) -> asio::awaitable<void> {
        co_await sleep_for(meetings_of(*engine)->times.audio_test);
        if (meetings_of(*engine)->system_audio_test_pending.exchange(false))
            report_system_audio(*engine, false, std::string("Quenlo's voice helper didn't answer. Test again."));
    };
    spawn_meetings_task(engine, timeout(engine));
}

void write_voice_view(const engine::Engine& engine, api::VoiceView& view) {
    const auto ai = engine::ai_snapshot(engine);
    auto& state = *meetings_of(engine);
    view.wanted = ai.dictation;
    view.helper = voice_helper_wanted(engine);
    {
        std::lock_guard hold(state.link_lock);
        view.connected = state.link != nullptr;
    }
    if (models_of(engine)) {
        const auto models = models::models_view(engine);
        auto job = std::find_if(models.jobs.begin(), models.jobs.end(), [](const api::JobView& j) { return j.job == "speech"; });
        if (job != models.jobs.end()) {
            for (const auto& model : models.models)
                if (model.id == job->chosen.id)
                    for (const auto& file : model.files)
                        if (file.quant == job->chosen.quant && file.installed) view.model_ready = true;
        }
    }
    std::lock_guard hold(state.voice_lock);
    const auto& voice = state.voice;
    view.phase = !ai.dictation ? "off" : !view.connected ? "starting" : voice.phase;
    view.since_ms = voice.since_ms;
    view.microphone = voice.microphone;
    view.backend = voice.backend;
    view.listening_for_shortcut = voice.listening_for_shortcut;
    view.error = voice.error;
    view.recent = voice.recent;
}

} // namespace wyvel::meetings
