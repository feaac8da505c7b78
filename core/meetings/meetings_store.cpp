#include "core/meetings/meetings_store.hpp"

#include "core/engine/operations.hpp"
#include "core/meetings/meeting_store.hpp"
#include "core/meetings/meetings_of.hpp"
#include "core/meetings/meetings_state.hpp"
#include "core/meetings/transcript_text.hpp"

namespace wyvel::meetings {

engine::EngineError no_meeting(const std::string& id) { return engine::EngineError::invalid("There's no meeting " + id); }

asio::awaitable<engine::EngineResult<api::meetings::Meeting>> load_meeting(std::shared_ptr<engine::Engine> engine,
                                                                           std::string id) {
    auto work = [id](store::Connection& conn) { return read_meeting(conn, id); };
    auto read = co_await with_meetings_store(engine, std::move(work));
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return std::unexpected(no_meeting(id));
    auto meeting = std::move(**read);
    meeting.segments = without_echo(meeting.segments);
    co_return meeting;
}

asio::awaitable<engine::EngineResult<std::vector<api::meetings::MeetingSummary>>>
list_meetings(std::shared_ptr<engine::Engine> engine, std::optional<std::string> q) {
    auto work = [q](store::Connection& conn) { return list_meeting_rows(conn, q); };
    co_return co_await with_meetings_store(engine, std::move(work));
}

asio::awaitable<void> refresh_meetings_kept(std::shared_ptr<engine::Engine> engine) {
    auto work = [](store::Connection& conn) { return any_meetings(conn); };
    auto any = co_await with_meetings_store(engine, std::move(work));
    if (!any) co_return;
    meetings_of(*engine)->kept.store(*any);
    engine::emit_state_changed(*engine);
}

} // namespace wyvel::meetings
