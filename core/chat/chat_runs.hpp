#pragma once
// The chats answering right now, with their stop signals and the tool call each may be waiting
// on; posting a user's message, the chat events, and saving what an answer writes.

#include "core/api/bodies/change_bodies.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"
#include "core/chat/local_work.hpp"
#include "core/engine/engine_error.hpp"
#include "core/models/cancel_token.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

using json = nlohmann::json;
using models::CancelToken;

struct MeetingOpening {
    std::string meeting;
};
struct ChangesOpening {
    std::string site;
    api::ChangesAttach changes;
};
// What a chat's first message is about.
using ChatOpening = std::variant<std::monostate, MeetingOpening, ChangesOpening>;

// The user's yes or no for one waiting call. The waiter sees "no" once the sender is dropped.
struct ConfirmSlot {
    std::mutex lock;
    std::optional<bool> answer;
    bool closed = false;
    std::shared_ptr<Notify> wake = std::make_shared<Notify>();
};
class ConfirmSender {
public:
    explicit ConfirmSender(std::shared_ptr<ConfirmSlot> slot) : slot_(std::move(slot)) {}
    ConfirmSender(const ConfirmSender&) = delete;
    ConfirmSender& operator=(const ConfirmSender&) = delete;
    ~ConfirmSender();
    void send(bool allow);

private:
    std::shared_ptr<ConfirmSlot> slot_;
};

struct PendingCall {
    json record;  // the confirmation as clients read it
    std::shared_ptr<ConfirmSender> sender;
};

struct ChatRun {
    CancelToken stop;
    std::optional<PendingCall> pending;
};

struct ChatsState {
    std::mutex lock;
    std::map<std::string, ChatRun> runs;  // under lock
    // Answers and the tool runs that outlive a stopped answer.
    TaskGroup tasks;
    // The files the model reviews now, by (site, path).
    std::mutex review_lock;
    std::map<std::pair<std::string, std::string>, CancelToken> running_reviews;
    // Each site's running explanation, by site.
    std::map<std::string, CancelToken> assist_jobs;  // under review_lock
    // The hand-overs to the local model, kept in memory only.
    LocalWorkTable local_work;
    asio::any_io_executor executor;  // set at start
    // Tests offer a tiny model every tool, as a large one gets them.
    bool every_tool = false;
};

std::shared_ptr<ChatsState> make_chats_state();

void emit_chat_event(engine::Engine& engine, const std::string& chat, std::string kind, json data);
// Appends the message and announces it; the failure is the sentence that ends the answer.
asio::awaitable<std::optional<std::string>> save_chat_message(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                              json message, std::optional<std::string> model,
                                                              bool outside);

// Stores the user's message and starts the answer without waiting for it.
asio::awaitable<engine::EngineResult<void>> post_chat_message(std::shared_ptr<engine::Engine> engine, std::string chat,
                                                              std::string text, ChatOpening opening);
// Signals the running answer, if any, to stop; the answer removes its own entry.
void cancel_chat_run(engine::Engine& engine, const std::string& chat);
engine::EngineResult<void> confirm_tool_call(engine::Engine& engine, const std::string& chat, const std::string& call_id,
                                             bool allow);
// {running, pending} of the chat's entry.
std::pair<bool, json> chat_run_view(engine::Engine& engine, const std::string& chat);

} // namespace wyvel::chat
