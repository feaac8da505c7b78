#include "core/chat/chat_routes.hpp"

#include "core/api/bodies/ai_bodies.hpp"
#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/note_bodies.hpp"
#include "core/api/query.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/chat/chat_of.hpp"
#include "core/chat/chat_records.hpp"
#include "core/chat/chat_runs.hpp"
#include "core/chat/chat_tables.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/store/records/call_store.hpp"

namespace wyvel::chat {
namespace {

using api::Call;
using api::Response;
using engine::EngineError;
namespace http = api::http;

Response failed(const EngineError& error) { return engine::engine_error_response(error); }
Response no_store() { return failed(EngineError::other(std::string(no_store_text))); }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out(trim_unicode_space(*text));
    if (out.empty()) return std::nullopt;
    return out;
}

asio::awaitable<Response> start_handler(Call call, api::ChatStartBody body) {
    auto engine = call.engine;
    if (trim_unicode_space(body.text).empty()) co_return failed(EngineError::invalid("Write a message first."));
    const auto site = trimmed_or_none(body.site);
    const auto meeting = trimmed_or_none(body.meeting);
    ChatOpening opening;
    if (meeting) {
        if (body.changes)
            co_return failed(EngineError::invalid("A chat starts about a meeting or about changes, not both."));
        opening = MeetingOpening{*meeting};
    } else if (body.changes) {
        if (!site) co_return failed(EngineError::invalid("Ask in chat needs the site's chat."));
        opening = ChangesOpening{*site, *body.changes};
    }
    if (site) {
        if (auto found = sites::site_by_name(*engine, *site); !found) co_return failed(found.error());
    }
    const std::string id = new_chat_id();
    const std::string title = chat_title(body.text);
    if (!store_of(*engine)) co_return no_store();
    auto work = [id, title, site](store::Connection& conn) { return insert_chat(conn, id, title, site, store_now_ms()); };
    auto inserted = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!inserted) co_return failed(EngineError::other(inserted.error().text()));
    auto posted = co_await post_chat_message(engine, id, body.text, std::move(opening));
    if (!posted) co_return failed(posted.error());
    co_return api::json_response(nlohmann::json{{"id", id}});
}

asio::awaitable<Response> delete_one_handler(Call call) {
    auto engine = call.engine;
    const std::string id = call.captures.at(0);
    cancel_chat_run(*engine, id);
    if (!store_of(*engine)) co_return no_store();
    auto work = [id](store::Connection& conn) { return delete_chat(conn, id); };
    auto done = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!done) co_return failed(EngineError::other(done.error().text()));
    co_return api::ok_response();
}

asio::awaitable<Response> delete_all_handler(Call call) {
    auto engine = call.engine;
    std::vector<std::string> running;
    {
        std::lock_guard hold(chat_of(*engine)->lock);
        for (const auto& [id, _] : chat_of(*engine)->runs) running.push_back(id);
    }
    for (const auto& id : running) cancel_chat_run(*engine, id);
    if (!store_of(*engine)) co_return no_store();
    auto work = [](store::Connection& conn) { return delete_all_chats(conn); };
    auto done = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!done) co_return failed(EngineError::other(done.error().text()));
    co_return api::ok_response();
}

asio::awaitable<Response> stop_handler(Call call) {
    cancel_chat_run(*call.engine, call.captures.at(0));
    co_return api::ok_response();
}

asio::awaitable<Response> list_handler(Call call) {
    auto query = api::read_query_record<api::SiteQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto engine = call.engine;
    if (!store_of(*engine)) co_return no_store();
    auto work = [site = trimmed_or_none(query->site)](store::Connection& conn) { return store::select_chats(conn, site); };
    auto rows = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!rows) co_return failed(EngineError::other(rows.error().text()));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : *rows) out.push_back(serialize_chat_item(row));
    co_return api::json_response(out);
}

asio::awaitable<Response> read_handler(Call call) {
    auto engine = call.engine;
    const std::string id = call.captures.at(0);
    if (!store_of(*engine)) co_return no_store();
    auto work = [id](store::Connection& conn) { return load_chat(conn, id); };
    auto found = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!found) co_return failed(EngineError::other(found.error().text()));
    if (!*found) co_return failed(EngineError::invalid("There's no chat " + id));
    auto out = serialize_chat(**found);
    auto [running, pending] = chat_run_view(*engine, id);
    out["running"] = running;
    out["pending"] = std::move(pending);
    co_return api::json_response(out);
}

asio::awaitable<Response> message_handler(Call call, api::ChatMessageBody body) {
    auto posted = co_await post_chat_message(call.engine, call.captures.at(0), std::move(body.text), ChatOpening{});
    if (!posted) co_return failed(posted.error());
    co_return api::ok_response();
}

asio::awaitable<Response> confirm_handler(Call call, api::ChatConfirmBody body) {
    auto done = confirm_tool_call(*call.engine, call.captures.at(0), body.call_id, body.allow);
    if (!done) co_return failed(done.error());
    co_return api::ok_response();
}

asio::awaitable<void> prune_step(std::weak_ptr<engine::Engine> weak, std::int64_t now) {
    auto engine = weak.lock();
    if (!engine || !store_of(*engine)) co_return;
    const std::uint64_t at = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    const std::uint64_t keep = static_cast<std::uint64_t>(engine::ai_snapshot(*engine).chat_days) * 86'400'000;
    auto work = [cutoff = at > keep ? at - keep : 0](store::Connection& conn) { return prune_chats(conn, cutoff); };
    auto removed = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!removed) log::warn("wyvel_core::chat", "couldn't clear out old chats", {{"error", removed.error().text()}});
}

} // namespace

void add_chat_routes(api::Router& router) {
    using http::verb;
    api::add(router, verb::post, "/v1/ai/chats", api::with_body<api::ChatStartBody>(start_handler));
    router.add(verb::get, "/v1/ai/chats", list_handler);
    router.add(verb::delete_, "/v1/ai/chats", delete_all_handler);
    router.add(verb::get, "/v1/ai/chats/{id}", read_handler);
    router.add(verb::delete_, "/v1/ai/chats/{id}", delete_one_handler);
    api::add(router, verb::post, "/v1/ai/chats/{id}/messages", api::with_body<api::ChatMessageBody>(message_handler));
    api::add(router, verb::post, "/v1/ai/chats/{id}/confirm", api::with_body<api::ChatConfirmBody>(confirm_handler));
    router.add(verb::post, "/v1/ai/chats/{id}/stop", stop_handler);
}

std::function<asio::awaitable<void>(std::int64_t now_ms)> chat_retention(std::weak_ptr<engine::Engine> engine) {
    return [engine](std::int64_t now) { return prune_step(engine, now); };
}

} // namespace wyvel::chat
