#pragma once
// The body of a completion request on the model endpoint: a strict subset of OpenAI's, read
// strictly, and turned into the helper's chat input.

#include "core/models/helper_protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::models {

struct CompletionMessage {
    std::string role;
    nlohmann::json content;
    std::optional<std::string> name;
};

struct Completion {
    std::string model;
    std::optional<std::vector<CompletionMessage>> messages;
    std::optional<std::string> prompt;
    // Only true or false: null is refused, unlike the other optional members.
    bool stream = false;
    std::optional<float> temperature;
    std::optional<float> top_p;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::uint32_t> max_completion_tokens;
    std::optional<nlohmann::json> stop;
    std::optional<nlohmann::json> stream_options;
    std::optional<float> presence_penalty;
    std::optional<float> frequency_penalty;
    std::optional<bool> logprobs;
    std::optional<bool> store;
    std::optional<nlohmann::json> metadata;
    std::optional<std::uint32_t> seed;
    std::optional<std::uint32_t> n;
    std::optional<std::string> user;
};

struct ChatInput {
    nlohmann::json request;
    std::uint32_t max_tokens = 1024;
    Sampling sampling;
};

// The body read, or the reader's text of the fault.
std::variant<Completion, std::string> read_completion(std::string_view body);
// The chat input, or the first failure's sentence.
std::variant<ChatInput, std::string> read_endpoint_messages(const Completion& body, bool chat);

} // namespace wyvel::models
