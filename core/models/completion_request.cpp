/*
 * Reads a completion request's JSON into a Completion and turns that into the helper's ChatInput,
 * with a sentence in place of the result when something is refused. The caller runs the two steps
 * in order: read_completion parses the body and judges the shape of the message contents, then
 * read_endpoint_messages applies the value rules and fills in defaults. Both go through
 * content_text, so what passes as content is decided in one place. The describe lists and Options
 * tell the JSON codec which members there are and which are required.
 */
#include "core/models/completion_request.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/json_reader.hpp"

#include <boost/describe.hpp>
#include <fmt/format.h>

namespace wyvel::models {

// The codec learns the members from these lists, so a member added to a struct has to be added
// here too before it can be read.
BOOST_DESCRIBE_STRUCT(CompletionMessage, (), (role, content, name))
BOOST_DESCRIBE_STRUCT(Completion, (),
                      (model, messages, prompt, stream, temperature, top_p, max_tokens, max_completion_tokens, stop,
                       stream_options, presence_penalty, frequency_penalty, logprobs, store, metadata, seed, n, user))

} // namespace wyvel::models

namespace wyvel::codec {
template <>
struct Options<models::CompletionMessage> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "role", .required = true}, {.member = "content", .required = true}};
};
template <>
struct Options<models::Completion> {
    static constexpr bool deny_unknown = true;
    static constexpr FieldOption fields[] = {{.member = "model", .required = true},
                                             {.member = "top_p", .name = "top_p"},
                                             {.member = "max_tokens", .name = "max_tokens"},
                                             {.member = "max_completion_tokens", .name = "max_completion_tokens"},
                                             {.member = "stream_options", .name = "stream_options"},
                                             {.member = "presence_penalty", .name = "presence_penalty"},
                                             {.member = "frequency_penalty", .name = "frequency_penalty"}};
};
} // namespace wyvel::codec

namespace wyvel::models {
namespace {

// bad_shape is a value of the wrong form, such as a number; not_text is a part with a string type
// and a string text whose type isn't "text". They stay apart because read_completion refuses only
// the first and leaves the second to read_endpoint_messages.
enum class ContentRead { text, bad_shape, not_text };

// The content as one text into `out` when given (a string as it is, text parts joined by line
// feeds); without `out` it is only judged, so a long prompt isn't copied just to be checked.
ContentRead content_text(const nlohmann::json& content, std::string* out) {
    if (content.is_string()) {
        if (out) *out = content.get_ref<const std::string&>();
        return ContentRead::text;
    }
    if (!content.is_array()) return ContentRead::bad_shape;
    // A flag rather than a test for an empty `out`, so an empty first part still gets its line
    // feed: "" and "b" give "\nb". An empty list passes as text and leaves `out` as it was.
    bool first = true;
    for (const auto& part : content) {
        // Exactly two members are allowed, so a text part with a third one is bad_shape.
        const bool text_part = part.is_object() && part.size() == 2 && part.contains("type") && part.contains("text") &&
                               part["type"].is_string() && part["text"].is_string();
        if (!text_part) return ContentRead::bad_shape;
        if (part["type"] != "text") return ContentRead::not_text;
        if (!out) continue;
        if (!first) *out += '\n';
        first = false;
        *out += part["text"].get_ref<const std::string&>();
    }
    return ContentRead::text;
}

constexpr std::string_view untagged_content = "data did not match any variant of untagged enum Content";

// The refusal of message `index`'s content, placed after that content as the reader's own
// refusals are. The body has already been read once, so its shape is known to be sound.
std::string content_refusal(std::string_view body, std::size_t index) {
    // Walks the raw body a second time, since the parsed value no longer knows its line and
    // column. For index 2 it finds messages, skips two elements, enters the third and stops just
    // past its content. When the walk can't get there, the sentence goes out without a position.
    codec::JsonReader reader(body);
    codec::Token token;
    const auto key_is = [&](std::string_view name) {
        return reader.next(token) && token.kind == codec::TokenKind::key && token.text == name;
    };
    const auto into = [&](codec::TokenKind kind) { return reader.next(token) && token.kind == kind; };
    // A failed peek counts as the end, so the loops below stop on a reader that can't go on.
    const auto at_end = [&](codec::TokenKind end) {
        codec::TokenKind kind{};
        return !reader.peek(kind) || kind == end;
    };
    if (!into(codec::TokenKind::begin_object)) return std::string(untagged_content);
    while (!at_end(codec::TokenKind::end_object)) {
        if (!key_is("messages")) {
            // key_is is false both for another member's name and for a failed reader, so failed()
            // tells them apart before the value is skipped.
            if (reader.failed() || !reader.skip_value()) break;
            continue;
        }
        if (!into(codec::TokenKind::begin_array)) break;
        for (std::size_t i = 0; i < index; ++i)
            if (!reader.skip_value()) return std::string(untagged_content);
        if (!into(codec::TokenKind::begin_object)) break;
        while (!at_end(codec::TokenKind::end_object)) {
            const bool content = key_is("content");
            if (reader.failed() || !reader.skip_value()) break;
            if (content) {
                const auto at = reader.position();
                return fmt::format("{} at line {} column {}", untagged_content, at.line, at.column);
            }
        }
        break;
    }
    return std::string(untagged_content);
}

} // namespace

std::variant<Completion, std::string> read_completion(std::string_view body) {
    auto read = codec::read_json<Completion>(body);
    if (!read) return read.error().message();
    // The content must be a string or a list of text parts; checked here, where the body is known.
    if (read->messages) {
        for (std::size_t i = 0; i < read->messages->size(); ++i) {
            if (content_text((*read->messages)[i].content, nullptr) == ContentRead::bad_shape) return content_refusal(body, i);
        }
    }
    return std::move(*read);
}

// `chat` picks the source: messages on the chat route, or prompt on the text route, where it
// becomes a single user message. The rules run in the order written and the first broken one gives
// the sentence.
std::variant<ChatInput, std::string> read_endpoint_messages(const Completion& body, bool chat) {
    nlohmann::json messages = nlohmann::json::array();
    if (chat) {
        if (!body.messages) return std::string("messages is required.");
        if (body.messages->empty() || body.messages->size() > 200) return std::string("messages takes 1 to 200 messages.");
        for (const auto& m : *body.messages) {
            std::string role;
            // developer is folded into system, and a message's name isn't carried over to the
            // helper.
            if (m.role == "user") role = "user";
            else if (m.role == "system" || m.role == "developer") role = "system";
            else if (m.role == "assistant") role = "assistant";
            else return "A message's role is system, user or assistant, not " + m.role + ".";
            nlohmann::json message = nlohmann::json::object();
            std::string text;
            switch (content_text(m.content, &text)) {
            case ContentRead::text:
                break;
            case ContentRead::bad_shape:
                return std::string(untagged_content);
            case ContentRead::not_text:
                return std::string("Only text parts are supported.");
            }
            message["content"] = std::move(text);
            message["role"] = std::move(role);
            messages.push_back(std::move(message));
        }
    } else {
        if (body.messages) return std::string("Completions take prompt, not messages.");
        if (!body.prompt) return std::string("prompt is required.");
        nlohmann::json message = nlohmann::json::object();
        message["content"] = *body.prompt;
        message["role"] = "user";
        messages.push_back(std::move(message));
    }
    if (body.n && *body.n != 1) return std::string("n must be 1.");
    // null, "" and [] ask for no stop at all, so they pass; "END" or ["END"] is refused.
    if (body.stop && !body.stop->is_null() && !(body.stop->is_string() && body.stop->get<std::string>().empty()) &&
        !(body.stop->is_array() && body.stop->empty()))
        return std::string("stop isn't supported: leave it out.");
    if ((body.presence_penalty && *body.presence_penalty != 0) || (body.frequency_penalty && *body.frequency_penalty != 0))
        return std::string("Penalties aren't supported: leave them out or at 0.");
    if (body.logprobs && *body.logprobs) return std::string("logprobs isn't supported.");
    // max_tokens wins when both limits are given: 100 and 500 make 100. A given 0 isn't taken as
    // absent, so it fails the range check below.
    const std::uint32_t limit = body.max_tokens ? *body.max_tokens : body.max_completion_tokens ? *body.max_completion_tokens : 1024;
    if (limit < 1 || limit > 4096) return std::string("max_tokens is 1 to 4096.");
    const float temperature = body.temperature.value_or(0.7f);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(temperature >= 0 && temperature <= 2)) return std::string("temperature is 0 to 2.");
    const float top_p = body.top_p.value_or(0.8f);
    if (!(top_p > 0 && top_p <= 1)) return std::string("top_p is above 0, up to 1.");
    ChatInput out;
    out.request = nlohmann::json::object();
    out.request["enable_thinking"] = false;
    out.request["messages"] = std::move(messages);
    out.max_tokens = limit;
    out.sampling = Sampling{.temperature = temperature, .top_p = top_p, .top_k = 20, .seed = body.seed.value_or(0)};
    return out;
}

} // namespace wyvel::models
