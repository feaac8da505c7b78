#pragma once
// The daemon's one model helper process: started when a chat needs it, loading the model the chat
// asks for, answering one chat at a time, and ended after a quiet spell.

#include "core/base/runtime.hpp"
#include "core/models/cancel_token.hpp"
#include "core/models/helper_protocol.hpp"
#include "core/models/models_state.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

// Why a chat failed when its helper didn't stop it in time and was ended.
inline constexpr std::string_view helper_hung =
    "Quenlo's model stopped answering, so Quenlo ended it. It starts again with the next request.";

struct ModelChat {
    ModelLoad model;
    nlohmann::json request;
    std::uint32_t max_tokens = 1024;
    Room room = Room::fit;
    Sampling sampling;
};

// Runs the chat to its end: its "delta" and "done" events go into `events`, which is closed when
// this returns. Cancelling the token asks the helper to stop; this still returns only once the
// chat has ended; a helper that doesn't end it within the cancel grace is ended. The failure is a
// sentence for the user.
asio::awaitable<std::optional<std::string>> run_model_chat(std::shared_ptr<engine::Engine> engine, ModelChat chat,
                                                           std::shared_ptr<EventQueue> events, CancelToken cancel);

LlmStatusValue model_helper_status(const engine::Engine& engine);
bool model_helper_busy(const engine::Engine& engine);
// Ends the completion an outside client runs on the loopback endpoint, if any: the daemon's own
// chats, reviews and hand-overs come first.
void stop_endpoint_completion(engine::Engine& engine);
std::filesystem::path model_helper_path();
// The program and its arguments, or the sentence why there is none.
std::variant<std::vector<std::string>, std::string> model_helper_command(const engine::Engine& engine);
std::vector<std::pair<std::string, std::string>> model_helper_environment();

// The status as the state record shows it.
void write_llm_status(const engine::Engine& engine, std::string& phase, std::optional<std::string>& backend,
                      std::optional<std::string>& model, std::optional<std::string>& error);

} // namespace wyvel::models
