/*
 * Produces one answer in a chat: run_chat_answer first makes the read that an opening asks for,
 * then chat_turn alternates between asking the model and running the tools it calls until a reply
 * has no calls. The store is the loop's memory: messages are saved as they arise, and each round
 * reads the chat afresh. Answer carries what lasts for one turn, such as the count of calls and
 * the estimate of context used. An optional string returned here is an error text, and none means
 * go on. At the end the run is removed and one done or error event is sent.
 */
#include "core/chat/chat_answer.hpp"

#include "core/agent_tools/catalogue.hpp"
#include "core/agent_tools/dispatcher.hpp"
#include "core/api/router.hpp"
#include "core/base/task.hpp"
#include "core/chat/chat_of.hpp"
#include "core/chat/chat_records.hpp"
#include "core/chat/chat_tables.hpp"
#include "core/chat/context_fit.hpp"
#include "core/chat/tool_calls.hpp"
#include "core/chat/tool_list.hpp"
#include "core/codec/json_value.hpp"
#include "core/engine/engine_access.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/helper_session.hpp"
#include "core/store/records/call_store.hpp"

#include <fmt/format.h>

#include <variant>

namespace wyvel::chat {
namespace {

using ChatRead = std::variant<ChatRecord, std::string>;

// This and declined_text are written for the model, as the content of a tool message; the two
// below go to the user in the error event.
constexpr std::string_view stopped_before_text = "The answer was stopped before this ran. Don't run it unless the user asks again.";
constexpr std::string_view declined_text = "The user chose not to run it. Don't try again unless they ask.";
constexpr std::string_view no_answer_text = "The model stopped without an answer. Ask again, or choose another model in Settings \xe2\x80\xba Models.";
constexpr std::string_view router_gone_text = "Quenlo is stopping.";

asio::awaitable<ChatRead> read_chat(std::shared_ptr<engine::Engine> engine, std::string chat) {
    if (!store_of(*engine)) co_return std::string(no_store_text);
    auto work = [chat](store::Connection& conn) { return load_chat(conn, chat); };
    auto found = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!found) co_return found.error().text();
    if (!*found) co_return std::string(chat_deleted_text);
    co_return std::move(**found);
}

// The system message is built anew on each call from the chat's site, so the list is never empty
// and chat_turn may call back() on it.
std::vector<json> model_messages(const ChatRecord& record) {
    std::vector<json> out{chat_system_message(record.chat.site)};
    for (const auto& m : record.messages) out.push_back(message_for_model(m));
    return out;
}

// Writes a call the model didn't make, in the shape of its own, so that an opening's read sits in
// the chat like any other tool use. The arguments are JSON text inside JSON, a form
// handle_tool_call also accepts.
json tool_call_message(const std::string& id, const std::string& tool, const json& args) {
    return {{"role", "assistant"},
            {"content", ""},
            {"tool_calls", json::array({{{"id", id},
                                         {"type", "function"},
                                         {"function", {{"name", tool}, {"arguments", args.dump()}}}}})}};
}

json tool_message(const std::string& id, std::string content, json record) {
    return {{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}, {"wyvel", std::move(record)}};
}

// The host is made from the router behind held, so the caller's pointer must live as long as the
// host does. None means the router is already gone.
std::optional<agent_tools::ToolHost> answer_host(const engine::Engine& engine, std::shared_ptr<const api::Router>& held) {
    held = router_of(engine).lock();
    if (!held) return std::nullopt;
    return agent_tools::in_process_host(*held);
}

// Takes its arguments by value because ask_model spawns it, and a coroutine's references could
// outlive what they name.
asio::awaitable<std::optional<std::string>> model_call(std::shared_ptr<engine::Engine> engine, models::ChosenModel model,
                                                       json request, std::shared_ptr<models::EventQueue> events,
                                                       CancelToken stop) {
    models::ModelChat chat{
        .model = {.path = model.path.string(),
                  .template_ = model.template_.empty() ? std::nullopt : std::optional<std::string>(model.template_),
                  .context = model.context},
        .request = std::move(request),
        .max_tokens = 2048,
        .room = models::Room::whole,
        .sampling = {},
    };
    models::stop_endpoint_completion(*engine);
    co_return co_await models::run_model_chat(engine, std::move(chat), events, stop);
}

struct Answer {
    std::shared_ptr<engine::Engine> engine;
    std::string chat;
    CancelToken stop;
    models::ChosenModel model;
    std::vector<json> offered;
    std::shared_ptr<const api::Router> router;
    std::optional<std::string> site;
    // Counted on entry to handle_tool_call, so refused and skipped calls use up the allowance too.
    std::uint32_t calls_made = 0;
    std::uint32_t actions_asked = 0;
    std::uint32_t context_used = 0;
};

// Waits for the user's yes or no; a stop or a dropped question counts as no.
asio::awaitable<bool> ask_user(Answer& a, const std::string& id, const std::string& tool, const json& args) {
    auto slot = std::make_shared<ConfirmSlot>();
    json record = pending_confirmation_json(id, tool, args, chat_confirm_details(*a.engine, tool, args));
    {
        auto& state = *chat_of(*a.engine);
        std::lock_guard hold(state.lock);
        auto it = state.runs.find(a.chat);
        if (it == state.runs.end()) co_return false;
        // Stored before the confirm event goes out, so an answer sent on seeing it finds the
        // question waiting.
        it->second.pending = PendingCall{record, std::make_shared<ConfirmSender>(slot)};
    }
    emit_chat_event(*a.engine, a.chat, "confirm", record);
    // Registered before the first look at the token: a stop from here on wakes the slot, and an
    // earlier one is caught by the test in the loop.
    a.stop.wake_on_cancel(slot->wake);
    for (;;) {
        {
            std::lock_guard hold(slot->lock);
            // The answer is tested ahead of the stop, so a yes already given stands. A wake by
            // itself proves nothing, hence the loop.
            if (slot->answer) co_return *slot->answer;
            if (slot->closed) co_return false;
        }
        if (a.stop.cancelled()) co_return false;
        co_await slot->wake->wait();
    }
}

// Run, refused or declined, a call ends as one saved tool message, so the model learns the outcome
// as the tool's answer. A returned text means saving failed, which ends the turn.
asio::awaitable<std::optional<std::string>> handle_tool_call(Answer& a, json call) {
    ++a.calls_made;
    const std::string id = call.value("id", json()).is_string() ? call["id"].get<std::string>() : std::string();
    std::string tool;
    json args;
    if (auto f = call.find("function"); f != call.end() && f->is_object()) {
        if (auto n = f->find("name"); n != f->end() && n->is_string()) tool = n->get<std::string>();
        if (auto g = f->find("arguments"); g != f->end()) {
            args = *g;
            // Arguments may come as an object or as JSON text; text that doesn't parse is kept as
            // the string it is.
            if (g->is_string())
                if (auto parsed = codec::parse_json(g->get<std::string>())) args = *parsed;
        }
    }
    const json prepared = prepare_chat_tool_args(tool, args, a.site);
    auto room = tool_answer_room(tool, prepared, a.model.context, a.context_used);
    // The counter already includes this call, so eight go through to decide_chat_tool and the
    // ninth is refused outright.
    Decision decision = a.calls_made >= 9 ? Decision{Decision::Kind::refuse, std::string(too_many_tools_text)}
                                          : decide_chat_tool(tool, a.actions_asked, a.offered);
    bool no_room = false;
    // Too little room overrides run and ask, before the user is bothered with a question, but
    // leaves an earlier refusal and its reason alone.
    if (room.room < 600 && decision.kind != Decision::Kind::refuse) {
        decision = {Decision::Kind::refuse, std::string(no_room_text)};
        no_room = true;
    }
    std::string status, content;
    json reason = nullptr;
    bool outside = false;
    switch (decision.kind) {
    case Decision::Kind::refuse: {
        status = "refused";
        content = decision.text;
        if (no_room) reason = "noRoom";
        else if (a.calls_made > 8 || (chat_tool_class(tool) == ToolClass::changes && a.actions_asked >= 3)) reason = "tooMany";
        else reason = "never";
        break;
    }
    case Decision::Kind::ask: {
        ++a.actions_asked;
        const bool allowed = co_await ask_user(a, id, tool, prepared);
        if (!allowed) {
            status = "skipped";
            content = declined_text;
            break;
        }
        [[fallthrough]];
    }
    case Decision::Kind::run: {
        // A host with this answer's stop token, so that a stop can reach the tool's calls into the
        // router. The tool gets room.args, the arguments fitted to the room, while the question
        // and the record show prepared.
        auto host = agent_tools::in_process_host(*a.router, a.stop.stop_token());
        auto ran = co_await run_chat_tool(a.engine, std::move(host), tool, room.args, room.room, a.stop);
        status = "ran";
        content = std::move(ran.text);
        outside = ran.outside;
        break;
    }
    }
    json message = tool_message(id, std::move(content), chat_action_record(*a.engine, tool, prepared, status, reason));
    const auto added = estimate_message_tokens(message);
    if (auto failed = co_await save_chat_message(a.engine, a.chat, std::move(message), std::nullopt, outside)) co_return failed;
    a.context_used = saturating_add(a.context_used, added);
    co_return std::nullopt;
}

struct ModelReply {
    std::optional<json> message;
    models::Usage usage;
    bool delta_sent = false;
    std::optional<std::string> failure;  // the model's error text
    std::optional<std::string> broken;   // the call didn't complete
};

// The model runs as its own task while this loop passes deltas on, and the join comes once the
// queue has ended. The result has two layers: broken when the task itself failed, failure when the
// model returned an error text, which chat_turn may cure by refitting the messages.
asio::awaitable<ModelReply> ask_model(Answer& a, json request) {
    ModelReply reply;
    auto events = std::make_shared<models::EventQueue>();
    auto task = wyvel::spawn(chat_of(*a.engine)->executor,
                             model_call(a.engine, a.model, std::move(request), events, a.stop));
    for (;;) {
        auto event = co_await events->next();
        if (!event) break;
        if (auto* delta = std::get_if<models::DeltaEvent>(&*event)) {
            emit_chat_event(*a.engine, a.chat, "delta", delta->delta);
            reply.delta_sent = true;
        } else if (auto* done = std::get_if<models::DoneEvent>(&*event)) {
            reply.message = done->message;
            reply.usage = done->usage;
        }
    }
    auto result = co_await task.join();
    if (!result) reply.broken = result.error().message();
    else if (*result) reply.failure = **result;
    co_return reply;
}

// The model's message as the chat keeps it, or none when nothing is to be saved.
json normalise_reply(json message, std::size_t n, bool last_tool, bool stopped) {
    if (!message.is_object()) message = json::object();
    message["role"] = "assistant";
    // The ids are set here, whatever the model sent: n is the number of messages stored and grows
    // with each save, so they don't repeat within a chat. With five messages stored, the second
    // call is call_5_1.
    if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array())
        for (std::size_t i = 0; i < calls->size(); ++i)
            if ((*calls)[i].is_object()) (*calls)[i]["id"] = fmt::format("call_{}_{}", n, i);
    std::string content = message.contains("content") && message["content"].is_string()
                              ? cut_written_tool_calls(message["content"].get<std::string>())
                              : std::string();
    // Dropping the calls on the last round is what ends chat_turn's loop, which goes on only while
    // there are calls.
    if (last_tool) message.erase("tool_calls");
    const bool has_calls = message.contains("tool_calls") && message["tool_calls"].is_array() && !message["tool_calls"].empty();
    if (content.empty() && !has_calls && !stopped)
        content = last_tool ? "That's as many tools as one answer may use. Ask a narrower question."
                            : "The model stopped without an answer. Ask again.";
    message["content"] = content;
    return message;
}

// Saves the call before running it. If the router is gone in between, the call stays without an
// answer and the next chat_turn closes it as skipped.
asio::awaitable<std::optional<std::string>> meeting_read(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                         std::string meeting) {
    const json args = {{"id", meeting}};
    if (auto failed = co_await save_chat_message(engine, chat, tool_call_message("call_meeting", "meeting_notes", args),
                                                 std::nullopt, false))
        co_return failed;
    std::shared_ptr<const api::Router> held;
    auto host = answer_host(*engine, held);
    if (!host) co_return std::string(router_gone_text);
    auto ran = co_await run_chat_tool(engine, *host, "meeting_notes", args, 6000, std::nullopt);
    json record = {{"tool", "meeting_notes"}, {"args", args}, {"status", "ran"}, {"reason", nullptr}};
    co_return co_await save_chat_message(engine, chat, tool_message("call_meeting", std::move(ran.text), std::move(record)),
                                         std::nullopt, ran.outside);
}

asio::awaitable<std::optional<std::string>> changes_read(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                         ChangesOpening opening) {
    agent_tools::ChangesChat what;
    what.branch = opening.changes.mode == api::Compare::branch;
    what.file = opening.changes.file;
    if (opening.changes.lines) what.lines = std::pair(opening.changes.lines->start, opening.changes.lines->end);
    json args = agent_tools::chat_changes_context(opening.site, what);
    std::uint64_t room = 6000;
    auto chosen = co_await models::resolve_chosen_model(engine);
    if (auto* model = std::get_if<models::ChosenModel>(&chosen)) {
        if (!store_of(*engine)) co_return std::string(no_store_text);
        auto read = co_await read_chat(engine, chat);
        if (auto* text = std::get_if<std::string>(&read)) co_return *text;
        // The tool list is picked the same way as in chat_turn, because it takes up context beside
        // the messages.
        const auto tools = chat_tool_list(agent_tools::tools_catalogue(),
                                          model->small_model && !chat_of(*engine)->every_tool);
        const auto used = estimate_prompt_tokens(model_messages(std::get<ChatRecord>(read)), tools);
        auto fitted = tool_answer_room("site_changes", args, model->context, used);
        args = std::move(fitted.args);
        room = fitted.room;
    }
    if (auto failed = co_await save_chat_message(engine, chat, tool_call_message("call_changes", "site_changes", args),
                                                 std::nullopt, false))
        co_return failed;
    // Starts out as a refusal and is overwritten only from 600 up: at a room of 599 the no-room
    // text is saved as the tool's answer and the turn still goes on.
    ToolText ran{std::string(no_room_text), false};
    std::string status = "refused";
    json reason = "noRoom";
    if (room >= 600) {
        std::shared_ptr<const api::Router> held;
        auto host = answer_host(*engine, held);
        if (!host) co_return std::string(router_gone_text);
        ran = co_await run_chat_tool(engine, *host, "site_changes", args, room, std::nullopt);
        status = "ran";
        reason = nullptr;
    }
    json record = chat_action_record(*engine, "site_changes", args, status, reason);
    co_return co_await save_chat_message(engine, chat, tool_message("call_changes", std::move(ran.text), std::move(record)),
                                         std::nullopt, ran.outside);
}

} // namespace

asio::awaitable<std::optional<std::string>> chat_turn(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                      CancelToken stop) {
    auto chosen = co_await models::resolve_chosen_model(engine);
    if (auto* text = std::get_if<std::string>(&chosen)) co_return *text;
    Answer a;
    a.engine = engine;
    a.chat = chat;
    a.stop = stop;
    a.model = std::get<models::ChosenModel>(chosen);
    a.offered =
        chat_tool_list(agent_tools::tools_catalogue(), a.model.small_model && !chat_of(*engine)->every_tool);
    a.router = router_of(*engine).lock();
    if (!a.router) co_return std::string(router_gone_text);

    auto first = co_await read_chat(engine, chat);
    if (auto* text = std::get_if<std::string>(&first)) co_return *text;
    // An answer stopped between tools leaves calls without a reply. They are closed here first, so
    // that the model doesn't read a call that has no result.
    for (const auto& call : unanswered_tool_calls(std::get<ChatRecord>(first).messages)) {
        json record = {{"tool", call.name}, {"args", json::object()}, {"status", "skipped"}, {"reason", nullptr}};
        if (auto failed = co_await save_chat_message(engine, chat, tool_message(call.id, std::string(stopped_before_text), record),
                                                     std::nullopt, false))
            co_return failed;
    }

    for (;;) {
        auto read = co_await read_chat(engine, chat);
        if (auto* text = std::get_if<std::string>(&read)) co_return *text;
        auto& record = std::get<ChatRecord>(read);
        a.site = record.chat.site;
        const std::size_t n = record.messages.size();
        auto messages = model_messages(record);
        // After eight calls one more request is made, this time for a closing answer. The notice
        // goes into the request only and isn't saved.
        const bool last_tool = a.calls_made >= 8;
        if (last_tool && messages.back().value("role", json()) == "tool")
            messages.push_back({{"role", "user"}, {"content", last_tool_notice}});

        ModelReply reply;
        // Repeats the round with refitted messages while the model reports a failure that
        // fit_to_model can do something about. The new list serves the request alone; the stored
        // chat isn't touched.
        for (;;) {
            json request = {{"messages", messages}, {"tools", a.offered}, {"parallel_tool_calls", false},
                            {"enable_thinking", false}};
            reply = co_await ask_model(a, std::move(request));
            if (reply.broken) co_return reply.broken;
            if (!reply.failure) break;
            auto fitted = fit_to_model(messages, a.offered, a.model.context, *reply.failure);
            if (!fitted) co_return reply.failure;
            messages = std::move(*fitted);
            // The new attempt writes from the start, so a client that already showed pieces has to
            // be told.
            if (reply.delta_sent) emit_chat_event(*engine, chat, "retry", json::object());
        }
        if (!reply.message) {
            if (stop.cancelled()) co_return std::nullopt;
            co_return std::string(no_answer_text);
        }
        bool exact = false;
        // The model's own count is taken when there is one: 1200 prompt and 300 generated tokens
        // give 1508 with the 8 added. It covers the reply, so the reply's estimate is added below
        // only to the estimated figure.
        if (reply.usage.prompt_tokens > 0) {
            a.context_used = saturating_add(saturating_add(reply.usage.prompt_tokens, reply.usage.generated_tokens), 8);
            exact = true;
        } else {
            a.context_used = estimate_prompt_tokens(messages, a.offered);
        }
        json message = normalise_reply(std::move(*reply.message), n, last_tool, stop.cancelled());
        const auto added = estimate_message_tokens(message);
        if (auto failed = co_await save_chat_message(engine, chat, message, a.model.id, false)) co_return failed;
        if (!exact) a.context_used = saturating_add(a.context_used, added);
        const bool has_calls = message.contains("tool_calls") && message["tool_calls"].is_array() && !message["tool_calls"].empty();
        if (!has_calls || stop.cancelled()) co_return std::nullopt;
        // One at a time, in order. With seven calls made, a reply with three runs past the limit:
        // the first is still decided as usual, the other two are refused, and each gets its
        // answer.
        for (auto& call : message["tool_calls"]) {
            if (auto failed = co_await handle_tool_call(a, call)) co_return failed;
            if (stop.cancelled()) co_return std::nullopt;
        }
    }
}

// Failures end up here, returned or thrown as std::exception, so that the run is still removed and
// a closing event goes out. A stopped answer counts as done.
asio::awaitable<void> run_chat_answer(std::shared_ptr<engine::Engine> engine, std::string chat, ChatOpening opening,
                                      CancelToken stop) {
    std::optional<std::string> failure;
    try {
        if (auto* meeting = std::get_if<MeetingOpening>(&opening)) failure = co_await meeting_read(engine, chat, meeting->meeting);
        else if (auto* changes = std::get_if<ChangesOpening>(&opening)) failure = co_await changes_read(engine, chat, *changes);
        if (!failure) failure = co_await chat_turn(engine, chat, stop);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    {
        auto& state = *chat_of(*engine);
        // Declared before the lock, so it is destroyed after it: whatever the run owns, such as a
        // pending question, goes once state.lock is free.
        std::optional<ChatRun> gone;
        std::lock_guard hold(state.lock);
        if (auto it = state.runs.find(chat); it != state.runs.end()) {
            gone = std::move(it->second);
            state.runs.erase(it);
        }
    }
    // Sent after the removal, so a client that asks again on this event doesn't meet the old run.
    if (failure) emit_chat_event(*engine, chat, "error", {{"message", *failure}});
    else emit_chat_event(*engine, chat, "done", json::object());
}

} // namespace wyvel::chat
