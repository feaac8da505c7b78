#include "core/meetings/routes.hpp"

#include "core/api/bodies/ai_bodies.hpp"
#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/note_bodies.hpp"
#include "core/api/query.hpp"
#include "core/api/router.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/meetings/drive_encryption.hpp"
#include "core/meetings/meeting_export.hpp"
#include "core/meetings/meeting_store.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/meetings_store.hpp"
#include "core/meetings/notes_recording.hpp"
#include "core/meetings/summary_job.hpp"
#include "core/meetings/voice_link.hpp"

namespace wyvel::meetings {

namespace {

using api::Call;
using api::Response;
using engine::EngineError;
using engine::EngineResult;

template <class T>
Response answer(const EngineResult<T>& result) {
    if (!result) return engine::engine_error_response(result.error());
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return api::json_response(codec::encode_json(*result));
}

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

const std::string& path_id(const Call& call) { return call.captures.at(0); }

// ---- recording ----

asio::awaitable<Response> notes_route(Call call, api::NotesBody body) {
    auto engine = call.engine;
    switch (body.action) {
    case api::MeetingNotesAction::take_notes: {
        auto id = co_await take_notes(engine, std::move(body.title), body.for_call);
        if (!id) co_return engine::engine_error_response(id.error());
        co_return api::json_response(nlohmann::json{{"id", *id}});
    }
    case api::MeetingNotesAction::stop_notes: co_return answer(co_await stop_meeting_notes(engine, "stopped"));
    case api::MeetingNotesAction::not_this_time: decline_call_notes(*engine); break;
    case api::MeetingNotesAction::dismiss_ready: dismiss_ready_notes(*engine); break;
    }
    co_return api::ok_response();
}

asio::awaitable<Response> test_audio_route(Call call) {
    test_meeting_audio(call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> encryption_route(Call) {
    auto probe = [] { return system_drive_encryption(); };
    auto encrypted = co_await run_blocking(std::move(probe));
    nlohmann::json value = nullptr;
    if (encrypted && *encrypted) value = **encrypted;
    co_return api::json_response(nlohmann::json{{"encrypted", value}});
}

// ---- stored meetings ----

asio::awaitable<Response> list_route(Call call) {
    auto query = api::read_query_record<api::MeetingsQuery>(call.query);
    if (!query) co_return std::move(query.error());
    co_return answer(co_await list_meetings(call.engine, std::move(query->q)));
}

asio::awaitable<Response> detail_route(Call call) { co_return answer(co_await load_meeting(call.engine, path_id(call))); }

asio::awaitable<Response> delete_all_route(Call call) {
    auto engine = call.engine;
    auto stopped = co_await stop_meeting_notes(engine, "stopped");
    if (!stopped) co_return engine::engine_error_response(stopped.error());
    std::optional<std::string> keep;
    if (auto recording = meetings_view(*engine).recording) keep = recording->id;
    auto work = [keep](store::Connection& conn) { return delete_all_meetings(conn, keep); };
    auto deleted = co_await with_meetings_store(engine, std::move(work));
    if (!deleted) co_return engine::engine_error_response(deleted.error());
    dismiss_ready_notes(*engine);
    co_await refresh_meetings_kept(engine);
    co_return api::ok_response();
}

asio::awaitable<Response> delete_route(Call call) {
    auto engine = call.engine;
    const std::string id = path_id(call);
    if (auto recording = meetings_view(*engine).recording; recording && recording->id == id)
        co_return engine::engine_error_response(EngineError::invalid("Stop notes before deleting this meeting."));
    auto work = [id](store::Connection& conn) { return delete_meeting(conn, id); };
    auto deleted = co_await with_meetings_store(engine, std::move(work));
    if (!deleted) co_return engine::engine_error_response(deleted.error());
    co_await refresh_meetings_kept(engine);
    co_return api::ok_response();
}

// Answers ok, or "There's no meeting {id}" when the change found no row.
Response changed_or_missing(const EngineResult<bool>& changed, const std::string& id) {
    if (!changed) return engine::engine_error_response(changed.error());
    if (!*changed) return engine::engine_error_response(no_meeting(id));
    return api::ok_response();
}

asio::awaitable<Response> title_route(Call call, api::TitleBody body) {
    const std::string id = path_id(call);
    const std::string title(trim_unicode_space(body.title));
    const auto length = scalar_count(title);
    if (length == 0 || length > 120)
        co_return engine::engine_error_response(EngineError::invalid("A meeting's name is 1 to 120 characters."));
    auto work = [id, title](store::Connection& conn) { return rename_meeting(conn, id, title); };
    auto changed = co_await with_meetings_store(call.engine, std::move(work));
    if (changed && *changed) engine::emit_state_changed(*call.engine);
    co_return changed_or_missing(changed, id);
}

asio::awaitable<Response> keep_route(Call call, api::KeepTranscriptBody body) {
    const std::string id = path_id(call);
    auto work = [id, keep = body.keep](store::Connection& conn) { return set_keep_transcript(conn, id, keep); };
    co_return changed_or_missing(co_await with_meetings_store(call.engine, std::move(work)), id);
}

asio::awaitable<Response> export_route(Call call) {
    auto document = co_await export_meeting(call.engine, path_id(call));
    if (!document) co_return engine::engine_error_response(document.error());
    co_return api::json_response(nlohmann::json{{"markdown", *document}});
}

asio::awaitable<Response> export_to_route(Call call, api::ExportToBody body) {
    if (!is_markdown_target(body.path))
        co_return engine::engine_error_response(EngineError::invalid("Export to a .md file."));
    auto document = co_await export_meeting(call.engine, path_id(call));
    if (!document) co_return engine::engine_error_response(document.error());
    auto write = [path = body.path, text = std::move(*document)] { return write_export_file(path, text); };
    auto written = co_await run_blocking(std::move(write));
    if (!written) co_return api::error_response({written.error().message(), 500});
    co_return answer(*written);
}

asio::awaitable<Response> summarize_route(Call call) {
    const std::string id = path_id(call);
    auto work = [id, at = now()](store::Connection& conn) { return queue_meeting_summary(conn, id, at); };
    auto queued = co_await with_meetings_store(call.engine, std::move(work));
    if (queued && *queued) meetings_of(*call.engine)->summary_wakeup->notify_one();
    co_return changed_or_missing(queued, id);
}

asio::awaitable<Response> cancel_summary_route(Call call) {
    cancel_summary(*call.engine, path_id(call));
    co_return api::ok_response();
}

// ---- voice ----

asio::awaitable<Response> helper_route(Call call) {
    if (!api::is_websocket_upgrade(call.request))
        co_return api::error_response({"Open /v1/voice/helper as a websocket.", 400});
    Response response;
    auto engine = call.engine;
    response.websocket = [engine](std::unique_ptr<api::WebSocketLink> link) {
        return voice_helper_session(engine, std::move(link));
    };
    co_return response;
}

asio::awaitable<Response> dictate_route(Call call, api::DictateBody body) {
    co_return answer(send_to_voice_helper(*call.engine, api::voice::Dictate{static_cast<api::voice::DictateAction>(body.action)}));
}

asio::awaitable<Response> last_route(Call call, api::VoiceLastBody body) {
    auto& state = *meetings_of(*call.engine);
    std::string text;
    {
        std::lock_guard hold(state.voice_lock);
        if (body.index >= state.voice.recent.size())
            co_return engine::engine_error_response(EngineError::invalid("There's no dictation to paste yet."));
        text = state.voice.recent[body.index].text;
    }
    if (body.paste) co_return answer(send_to_voice_helper(*call.engine, api::voice::Paste{std::move(text)}));
    co_return answer(send_to_voice_helper(*call.engine, api::voice::Copy{std::move(text)}));
}

asio::awaitable<Response> shortcut_test_route(Call call, api::VoiceTestBody body) {
    meetings_of(*call.engine)->shortcut_test_on.store(body.on);
    // A helper that connects later is told to start the test.
    (void)send_to_voice_helper(*call.engine, api::voice::TestShortcut{body.on});
    co_return api::ok_response();
}

asio::awaitable<Response> start_failed_route(Call call, api::VoiceFailedBody body) {
    {
        std::lock_guard hold(meetings_of(*call.engine)->voice_lock);
        meetings_of(*call.engine)->voice.error = first_scalars(body.message, 300);
    }
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    using api::with_body;
    api::add(router, verb::post, "/v1/meetings/notes", with_body<api::NotesBody>(notes_route));
    router.add(verb::post, "/v1/meetings/test-audio", test_audio_route);
    router.add(verb::get, "/v1/meetings/encryption", encryption_route);
    router.add(verb::get, "/v1/meetings", list_route);
    router.add(verb::delete_, "/v1/meetings", delete_all_route);
    router.add(verb::get, "/v1/meetings/{id}", detail_route);
    router.add(verb::delete_, "/v1/meetings/{id}", delete_route);
    api::add(router, verb::post, "/v1/meetings/{id}/title", with_body<api::TitleBody>(title_route));
    api::add(router, verb::post, "/v1/meetings/{id}/keep", with_body<api::KeepTranscriptBody>(keep_route));
    router.add(verb::get, "/v1/meetings/{id}/export", export_route);
    api::add(router, verb::post, "/v1/meetings/{id}/export", with_body<api::ExportToBody>(export_to_route));
    router.add(verb::post, "/v1/meetings/{id}/summarize", summarize_route);
    router.add(verb::post, "/v1/meetings/{id}/cancel-summary", cancel_summary_route);
    router.add(verb::get, "/v1/voice/helper", helper_route);
    api::add(router, verb::post, "/v1/voice/dictate", with_body<api::DictateBody>(dictate_route));
    api::add(router, verb::post, "/v1/voice/last", with_body<api::VoiceLastBody>(last_route));
    api::add(router, verb::post, "/v1/voice/test", with_body<api::VoiceTestBody>(shortcut_test_route));
    api::add(router, verb::post, "/v1/voice/start-failed", with_body<api::VoiceFailedBody>(start_failed_route));
}

} // namespace wyvel::meetings
