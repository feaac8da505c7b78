#pragma once
// The model helper's engine: one llama.cpp model and context, a prompt cache kept between chats,
// and token-by-token generation under the request's sampling, grammar and limits.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wyvel_llm {

struct LoadOptions {
    std::string path;
    std::optional<std::string> chat_template;
    std::uint32_t context = 0;  // 0: the model's own
    int threads = 1;
};

struct Loaded {
    std::string error;  // empty on success
    std::string backend;
    std::string model;
};

struct ChatOptions {
    nlohmann::json request;  // "messages", and optionally "grammar", "json_schema" or "response_format"
    std::uint32_t max_tokens = 1024;
    bool fit = true;  // drop the oldest turns when the conversation is longer than the context
    float temperature = 0.7f;
    float top_p = 0.8f;
    std::uint32_t top_k = 20;
    std::uint32_t seed = 0;
};

struct ChatResult {
    std::string error;  // empty on success
    std::string text;
    nlohmann::json tool_calls = nlohmann::json::array();  // in the chat-message shape
    std::string finish;  // "stop", "length" or "cancelled"
    std::uint32_t prompt_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint32_t generated_tokens = 0;
    std::uint64_t first_token_ms = 0;
    float tokens_per_s = 0;
};

class Runner {
public:
    Runner();
    ~Runner();
    Loaded load(const LoadOptions& options);
    void unload();
    ChatResult chat(const ChatOptions& options, const std::function<bool()>& stop,
                    const std::function<void(const std::string&)>& piece);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The grammar a request asks for: its "grammar" (GBNF), its "json_schema" (the daemon's own
// requests) or its "response_format" JSON schema (outside clients); empty when it asks for none. Throws with a readable text for a schema it can't turn into one.
std::string request_grammar(const nlohmann::json& request);

} // namespace wyvel_llm
