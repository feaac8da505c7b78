#include "core/chat/chat_runs.hpp"

#include "core/api/event.hpp"
#include "core/base/utf8.hpp"
#include "core/chat/chat_answer.hpp"
#include "core/chat/chat_of.hpp"
#include "core/chat/chat_records.hpp"
#include "core/chat/chat_tables.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/store/records/call_store.hpp"

namespace wyvel::chat {

ConfirmSender::~ConfirmSender() {
    {
        std::lock_guard hold(slot_->lock);
        slot_->closed = true;
    }
    slot_->wake->notify_one();
}

void ConfirmSender::send(bool allow) {
    {
        std::lock_guard hold(slot_->lock);
        if (slot_->closed) return;
        slot_->answer = allow;
    }
    slot_->wake->notify_one();
}

std::shared_ptr<ChatsState> make_chats_state() { return std::make_shared<ChatsState>(); }

void emit_chat_event(engine::Engine& engine, const std::string& chat, std::string kind, json data) {
    if (events_of(engine)) events_of(engine)->send(api::ChatEvent{chat, std::move(kind), std::move(data)});
}

asio::awaitable<std::optional<std::string>> save_chat_message(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                              json message, std::optional<std::string> model,
                                                              bool outside) {
    if (!store_of(*engine)) co_return std::string(no_store_text);
    auto work = [chat, message, model, outside](store::Connection& conn) {
        return append_chat_message(conn, chat, message, model, outside, store_now_ms());
    };
    auto seq = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!seq) co_return seq.error().text();
    emit_chat_event(*engine, chat, "message", {{"message", std::move(message)}, {"seq", *seq}, {"tainted", outside}});
    co_return std::nullopt;
}

namespace {

void end_run(ChatsState& state, const std::string& chat) {
    std::optional<ChatRun> gone;
    {
        std::lock_guard hold(state.lock);
        auto it = state.runs.find(chat);
        if (it == state.runs.end()) return;
        gone = std::move(it->second);
        state.runs.erase(it);
    }
    gone->stop.cancel();
}

// Appends to an existing chat only: a missing chat answers no seq.
store::StoreResult<std::optional<std::int64_t>> append_to_existing_chat(store::Connection& conn, const std::string& id,
                                                                      const json& message) {
    auto found = load_chat(conn, id);
    if (!found) return store::store_fail(std::move(found.error()));
    if (!*found) return std::optional<std::int64_t>{};
    auto seq = append_chat_message(conn, id, message, std::nullopt, false, store_now_ms());
    if (!seq) return store::store_fail(std::move(seq.error()));
    return std::optional<std::int64_t>(*seq);
}

} // namespace

asio::awaitable<engine::EngineResult<void>> post_chat_message(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                              std::string text, ChatOpening opening) {
    const std::string trimmed(trim_unicode_space(text));
    if (trimmed.empty()) co_return std::unexpected(engine::EngineError::invalid("Write a message first."));
    CancelToken stop;
    auto& state = *chat_of(*engine);
    {
        std::lock_guard hold(state.lock);
        if (state.runs.contains(chat))
            co_return std::unexpected(engine::EngineError::invalid("This chat is still answering. Stop it first."));
        state.runs.emplace(chat, ChatRun{stop, std::nullopt});
    }
    auto fail = [&](engine::EngineError error) -> engine::EngineResult<void> {
        end_run(state, chat);
        stop.cancel();
        return std::unexpected(std::move(error));
    };
    const json message = {{"role", "user"}, {"content", trimmed}};
    if (!store_of(*engine)) co_return fail(engine::EngineError::other(std::string(no_store_text)));
    auto work = [chat, message](store::Connection& conn) { return append_to_existing_chat(conn, chat, message); };
    auto seq = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!seq) co_return fail(engine::EngineError::other(seq.error().text()));
    if (!*seq) co_return fail(engine::EngineError::invalid("There's no chat " + chat));
    emit_chat_event(*engine, chat, "message", {{"message", message}, {"seq", **seq}, {"tainted", false}});
    state.tasks.spawn(state.executor, run_chat_answer(engine, chat, std::move(opening), stop));
    co_return engine::EngineResult<void>{};
}

void cancel_chat_run(engine::Engine& engine, const std::string& chat) {
    auto& state = *chat_of(engine);
    std::lock_guard hold(state.lock);
    if (auto it = state.runs.find(chat); it != state.runs.end()) it->second.stop.cancel();
}

engine::EngineResult<void> confirm_tool_call(engine::Engine& engine, const std::string& chat, const std::string& call_id,
                                             bool allow) {
    std::shared_ptr<ConfirmSender> sender;
    {
        auto& state = *chat_of(engine);
        std::lock_guard hold(state.lock);
        auto it = state.runs.find(chat);
        if (it == state.runs.end()) return std::unexpected(engine::EngineError::invalid("That chat isn't waiting for anything."));
        auto& pending = it->second.pending;
        if (!pending || pending->record.value("callId", std::string()) != call_id)
            return std::unexpected(engine::EngineError::invalid("That action isn't the one waiting."));
        sender = std::move(pending->sender);
        pending.reset();
    }
    sender->send(allow);
    return {};
}

std::pair<bool, json> chat_run_view(engine::Engine& engine, const std::string& chat) {
    auto& state = *chat_of(engine);
    std::lock_guard hold(state.lock);
    auto it = state.runs.find(chat);
    if (it == state.runs.end()) return {false, nullptr};
    return {true, it->second.pending ? it->second.pending->record : json(nullptr)};
}

} // namespace wyvel::chat
