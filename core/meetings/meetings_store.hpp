#pragma once
// The one way meeting notes reach the main store from the runtime, and the reads built on it.

#include "core/api/records/meeting_records.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/store/records/call_store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace wyvel::meetings {

inline constexpr std::string_view no_database = "Meeting notes need Quenlo's database, which couldn't be opened.";

template <class R>
struct store_value;
template <class T>
struct store_value<store::StoreResult<T>> {
    using type = T;
};

// Runs `work(conn)` on the database thread: the missing store and store failures become Other
// errors with their sentences. Name a capturing lambda before the co_await.
template <class F>
auto with_meetings_store(std::shared_ptr<engine::Engine> engine, F work)
    -> asio::awaitable<engine::EngineResult<typename store_value<std::invoke_result_t<F&, store::Connection&>>::type>> {
    using T = typename store_value<std::invoke_result_t<F&, store::Connection&>>::type;
    if (!store_of(*engine)) co_return std::unexpected(engine::EngineError::other(std::string(no_database)));
    auto answer = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!answer) co_return std::unexpected(engine::EngineError::other(answer.error().text()));
    if constexpr (std::is_void_v<T>) co_return engine::EngineResult<void>{};
    else co_return std::move(*answer);
}

// The meeting with its echoes left out; Invalid "There's no meeting {id}" when unknown.
asio::awaitable<engine::EngineResult<api::meetings::Meeting>> load_meeting(std::shared_ptr<engine::Engine> engine,
                                                                           std::string id);
asio::awaitable<engine::EngineResult<std::vector<api::meetings::MeetingSummary>>>
list_meetings(std::shared_ptr<engine::Engine> engine, std::optional<std::string> q);
// Whether some meeting is stored, into the engine's flag; failures leave it as it was.
asio::awaitable<void> refresh_meetings_kept(std::shared_ptr<engine::Engine> engine);

engine::EngineError no_meeting(const std::string& id);

} // namespace wyvel::meetings
