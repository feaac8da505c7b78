#include "core/chat/subsystem.hpp"

#include "core/chat/assist_routes.hpp"
#include "core/chat/chat_of.hpp"
#include "core/chat/chat_routes.hpp"
#include "core/chat/chat_runs.hpp"
#include "core/chat/local_work.hpp"
#include "core/engine/engine.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <cstdlib>

namespace wyvel::chat {
namespace {

void make(engine::Engine& engine) {
    engine.chat = make_chats_state();
    // Merges and removals of a workspace wait for the hand-overs writing in it.
    if (auto& jobs = workspaces_of(engine))
        jobs->hand_overs = local_work_hand_overs(std::shared_ptr<LocalWorkTable>(engine.chat, &engine.chat->local_work));
#ifdef WYVEL_TEST_OVERRIDES
    if (const char* every = std::getenv("WYVEL_TEST_CHAT_EVERY_TOOL"); every && *every == '1') engine.chat->every_tool = true;
#endif
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.engine->chat->executor = start.executor;
    start.keep("chat answers", start.engine->chat->tasks);
    co_return Status{};
}

void stop(engine::Engine& engine) {
    {
        std::lock_guard hold(engine.chat->lock);
        for (auto& [_, run] : engine.chat->runs) run.stop.cancel();
    }
    {
        std::lock_guard hold(engine.chat->review_lock);
        for (auto& [_, token] : engine.chat->running_reviews) token.cancel();
    }
    std::lock_guard hold(engine.chat->local_work.lock);
    for (auto& work : engine.chat->local_work.records) work.stop.cancel();
}

void add_routes(api::Router& router) {
    add_chat_routes(router);
    add_assist_routes(router);
    add_local_work_routes(router);
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "chat",
        .after = {"models", "workspaces"},
        .make_state = make,
        .add_routes = add_routes,
        .start = start,
        .stop = stop,
    };
}

} // namespace wyvel::chat

namespace wyvel::engine {

std::shared_ptr<chat::ChatsState>& chat_of(Engine& engine) { return engine.chat; }
const std::shared_ptr<chat::ChatsState>& chat_of(const Engine& engine) { return engine.chat; }

} // namespace wyvel::engine
