/*
 * Runs a language model on the processor through llama.cpp and answers chat requests with it.
 * Runner::load makes the model, its context and its templates; Runner::chat turns the messages
 * into a prompt, trims it if asked, decodes it and samples the answer piece by piece. Both share
 * the runner's State, whose cached tokens mirror what the context holds, so a following chat
 * decodes just the part of its prompt that differs. Requests with tools are rendered by the
 * model's template and their calls read back with the same template's format. Loading must succeed
 * before a chat can run.
 */
#include "llm/llama_runner.hpp"

#include "llm/engine_folder.hpp"

#include <chat.h>
#include <ggml-backend.h>
#include <json-schema-to-grammar.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace wyvel_llm {
namespace {

const std::string too_long = "The conversation is too long for the model's context. Start a new one or shorten it.";

// The longest start of `text` that ends on a whole UTF-8 character.
std::size_t complete_utf8(const std::string& text) {
    std::size_t i = text.size();
    std::size_t back = 0;
    while (i > 0 && back < 4) {
        const auto c = static_cast<unsigned char>(text[i - 1]);
        if ((c & 0xC0) != 0x80) {
            // The lead byte tells how long the character is. For E2 82, the first two of three
            // bytes, the walk stops at E2 with back at 1; 2 is less than 3, so the cut falls
            // before E2 and both bytes wait for the third.
            const std::size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
            return back + 1 >= need ? text.size() : i - 1;
        }
        --i;
        ++back;
    }
    // Four continuation bytes in a row, or nothing else up to the start, can't be the beginning of
    // a valid character. The text is let through whole, as waiting would not complete it.
    return text.size();
}

std::string message_text(const nlohmann::json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    // Content may also be a list of parts. Those with a text are joined by line breaks and others,
    // such as pictures, are skipped; null or missing content ends as an empty string.
    if (content.is_array()) {
        for (const auto& part : content) {
            if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
            if (!out.empty()) out += '\n';
            out += part["text"].get<std::string>();
        }
    }
    return out;
}

// llama.cpp's grammars refuse a repetition of 2,000 or more, which a schema's maxLength or
// maxItems turns into; the schemas the daemon sends bound texts at 2,000 characters, which the
// daemon cuts to anyway, so such bounds are brought just under.
void within_grammar_limits(nlohmann::json& schema) {
    constexpr std::uint64_t most = 1999;
    if (schema.is_object()) {
        // A maxLength of 2000 becomes 1999 while 300 stays. A property that happens to be called
        // maxLength holds an object, not a number, and is left alone.
        for (const char* bound : {"maxLength", "maxItems"})
            if (auto b = schema.find(bound); b != schema.end() && b->is_number_unsigned() && b->get<std::uint64_t>() > most)
                *b = most;
    }
    // Bounds can sit at any depth, under properties, items or anyOf, so objects and arrays are
    // both walked.
    if (schema.is_structured())
        for (auto& member : schema) within_grammar_limits(member);
}

std::string schema_grammar(nlohmann::json schema) {
    within_grammar_limits(schema);
    // The schema crosses over as text because the converter takes its own JSON type.
    return json_schema_to_grammar(common_json::parse(schema.dump()));
}

std::string text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A conversation that offers tools or carries tool calls is written by the model's own template,
// which alone knows how this model is shown tools and how it writes a call.
bool uses_tools(const nlohmann::json& request) {
    // An empty tools list does not count, but earlier tool calls or results in the messages do,
    // even when this request offers no tools.
    if (auto t = request.find("tools"); t != request.end() && t->is_array() && !t->empty()) return true;
    if (auto m = request.find("messages"); m != request.end() && m->is_array()) {
        for (const auto& message : *m)
            if (message.is_object() && (message.contains("tool_calls") || text_member(message, "role") == "tool")) return true;
    }
    return false;
}

common_chat_msg template_message(const nlohmann::json& message, const std::string& role, const std::string& content) {
    common_chat_msg out;
    out.role = role;
    out.content = content;
    if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
        for (const auto& call : *calls) {
            if (!call.is_object()) continue;
            common_chat_tool_call tc;
            tc.id = text_member(call, "id");
            if (auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
                tc.name = text_member(*fn, "name");
                // Arguments may come as JSON text or as an object. Text is passed on as it is, an
                // object is written out, and with neither the call gets an empty object below, so
                // that templates have JSON to read.
                if (auto args = fn->find("arguments"); args != fn->end())
                    tc.arguments = args->is_string() ? args->get<std::string>() : args->dump();
            }
            if (tc.arguments.empty()) tc.arguments = "{}";
            out.tool_calls.push_back(std::move(tc));
        }
    }
    out.tool_call_id = text_member(message, "tool_call_id");
    out.tool_name = text_member(message, "name");
    return out;
}

std::vector<common_chat_tool> template_tools(const nlohmann::json& request) {
    std::vector<common_chat_tool> out;
    auto tools = request.find("tools");
    if (tools == request.end() || !tools->is_array()) return out;
    for (const auto& tool : *tools) {
        if (!tool.is_object()) continue;
        const auto fn = tool.find("function");
        // Accepts a tool wrapped in a "function" object as well as one whose name and parameters
        // stand at the top level.
        const auto& f = fn != tool.end() && fn->is_object() ? *fn : tool;
        common_chat_tool t;
        t.name = text_member(f, "name");
        // A tool without a name could not be called, so it is left out.
        if (t.name.empty()) continue;
        t.description = text_member(f, "description");
        auto params = f.find("parameters");
        t.parameters = params != f.end() && params->is_object() ? params->dump() : R"({"type":"object","properties":{}})";
        out.push_back(std::move(t));
    }
    return out;
}

common_chat_tool_choice tool_choice(const nlohmann::json& request) {
    auto choice = request.find("tool_choice");
    if (choice == request.end()) return COMMON_CHAT_TOOL_CHOICE_AUTO;
    // An object makes some call required; its content is not looked at. Unknown texts fall back to
    // auto.
    if (choice->is_object()) return COMMON_CHAT_TOOL_CHOICE_REQUIRED;
    const auto text = choice->is_string() ? choice->get<std::string>() : std::string();
    if (text == "required") return COMMON_CHAT_TOOL_CHOICE_REQUIRED;
    if (text == "none") return COMMON_CHAT_TOOL_CHOICE_NONE;
    return COMMON_CHAT_TOOL_CHOICE_AUTO;
}

Loaded load_failure(std::string text) {
    Loaded out;
    out.error = std::move(text);
    return out;
}

ChatResult chat_failure(std::string text) {
    ChatResult out;
    out.error = std::move(text);
    return out;
}

// The calls the model wrote, read by its template's own format; the text around them stays the
// answer. Text the format can't read is left as the model wrote it.
void take_tool_calls(const common_chat_params& params, ChatResult& result) {
    try {
        // The template may bring its own parser as text, which has to be loaded before the answer
        // can be parsed.
        common_chat_parser_params reading(params);
        if (!params.parser.empty()) reading.parser.load(params.parser);
        // The false says that the answer is complete, not a part still being streamed.
        const auto message = common_chat_parse(result.text, false, reading);
        if (message.tool_calls.empty()) return;
        result.text = message.content;
        for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
            const auto& call = message.tool_calls[i];
            // Formats that carry no call ids get one from the position, "call_0" for the first, so
            // that a tool's result can refer to its call.
            result.tool_calls.push_back({{"id", call.id.empty() ? "call_" + std::to_string(i) : call.id},
                                         {"type", "function"},
                                         {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the model's tool calls couldn't be read: %s\n", e.what());
    }
}

} // namespace

struct Runner::State {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    std::string chat_template;
    common_chat_templates_ptr templates;  // the model's own template, for chats with tools
    // This must match the context position by position: chat compares it with the next prompt to
    // decide what need not be decoded again, so each change to the context's memory has to be made
    // here too.
    std::vector<llama_token> cached;  // the tokens the context holds now
};

Runner::Runner() : state_(std::make_unique<State>()) {
    // Messages below warning level are dropped; the rest go to stderr.
    llama_log_set([](ggml_log_level level, const char* text, void*) {
        if (level >= GGML_LOG_LEVEL_WARN) std::fputs(text, stderr);
    }, nullptr);
    // The processor variants sit beside the engine's libraries; the best one for this machine wins.
    const std::string folder = wyvel_engine::tensor_library_folder();
    // The backends must be registered before a model is loaded. Without a known folder, a null
    // path lets the library search its default places.
    ggml_backend_load_all_from_path(folder.empty() ? nullptr : folder.c_str());
    llama_backend_init();
}

Runner::~Runner() {
    // The context and model must be freed before the backend is shut down.
    unload();
    llama_backend_free();
}

void Runner::unload() {
    state_->templates.reset();
    // The context refers to the model, so it goes first. Null pointers and a cleared cache
    // afterwards make a second unload harmless.
    if (state_->ctx) llama_free(state_->ctx);
    if (state_->model) llama_model_free(state_->model);
    state_->ctx = nullptr;
    state_->model = nullptr;
    state_->cached.clear();
}

Loaded Runner::load(const LoadOptions& options) {
    // The old model goes before the new one is read, so two are not in memory at once; a failed
    // load therefore leaves none loaded.
    unload();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.path, ec)) return load_failure("There's no model file at " + options.path + ".");
    auto mparams = llama_model_default_params();
    mparams.n_gpu_layers = 0;  // these libraries run on the processor only
    state_->model = llama_model_load_from_file(options.path.c_str(), mparams);
    if (!state_->model) return load_failure("The model file couldn't be loaded: " + options.path);
    auto cparams = llama_context_default_params();
    // A context of 0 means the length the model was trained with. The batch sizes are capped by
    // it: a context of 1024 gives a batch of 1024 and a micro-batch of 512.
    cparams.n_ctx = options.context ? options.context : static_cast<std::uint32_t>(llama_model_n_ctx_train(state_->model));
    cparams.n_batch = std::min<std::uint32_t>(cparams.n_ctx, 2048);
    cparams.n_ubatch = std::min<std::uint32_t>(cparams.n_batch, 512);
    cparams.n_threads = options.threads;
    cparams.n_threads_batch = options.threads;
    cparams.no_perf = true;
    state_->ctx = llama_init_from_model(state_->model, cparams);
    if (!state_->ctx) {
        // Frees the model that did load, so that no half-loaded state is left for chat.
        unload();
        return load_failure("The model's context couldn't be made (" + std::to_string(cparams.n_ctx) + " tokens).");
    }
    const char* builtin = llama_model_chat_template(state_->model, nullptr);
    // The caller's template wins over the one in the model file, and "chatml" stands in when there
    // is neither.
    state_->chat_template = options.chat_template ? *options.chat_template : builtin ? builtin : "chatml";
    try {
        // An empty text asks for the template in the model file. On failure the pointer stays
        // null, which makes chat render tool requests the plain way.
        state_->templates = common_chat_templates_init(state_->model, options.chat_template.value_or(""));
    } catch (const std::exception& e) {
        // Chats without tools still have the built-in templates.
        std::fprintf(stderr, "the model's chat template can't be used with tools: %s\n", e.what());
        state_->templates.reset();
    }
    char name[256] = {0};
    std::string model_name;
    if (llama_model_meta_val_str(state_->model, "general.name", name, sizeof name) > 0) model_name = name;
    else model_name = std::filesystem::path(options.path).stem().string();
    Loaded loaded;
    loaded.backend = "cpu";
    loaded.model = model_name;
    return loaded;
}

std::string request_grammar(const nlohmann::json& request) {
    // A ready grammar comes before json_schema, and that before response_format. An empty result
    // means an answer without limits; wrong shapes throw, which chat turns into a failed result.
    if (auto g = request.find("grammar"); g != request.end() && g->is_string()) return g->get<std::string>();
    if (auto wanted = request.find("json_schema"); wanted != request.end()) {
        if (!wanted->is_object()) throw std::runtime_error("json_schema must be an object");
        return schema_grammar(*wanted);
    }
    auto format = request.find("response_format");
    if (format == request.end() || !format->is_object()) return {};
    const auto type = format->value("type", std::string());
    nlohmann::json schema;
    if (type == "json_schema") {
        auto wanted = format->find("json_schema");
        if (wanted == format->end() || !wanted->is_object() || !wanted->contains("schema"))
            throw std::runtime_error("response_format's json_schema needs a schema");
        schema = (*wanted)["schema"];
    } else if (type == "json_object") {
        // The type json_object is treated as a schema that accepts any object.
        schema = {{"type", "object"}};
    } else {
        return {};
    }
    return schema_grammar(std::move(schema));
}

ChatResult Runner::chat(const ChatOptions& options, const std::function<bool()>& stop,
                        const std::function<void(const std::string&)>& piece) {
    auto& s = *state_;
    if (!s.model || !s.ctx) return chat_failure("No model is loaded.");
    const auto* vocab = llama_model_get_vocab(s.model);
    const auto n_ctx = static_cast<std::int64_t>(llama_n_ctx(s.ctx));

    struct Turn {
        std::string role, content;
    };
    std::vector<Turn> turns;
    std::vector<common_chat_msg> template_turns;
    const bool with_tools = s.templates && uses_tools(options.request);
    if (auto m = options.request.find("messages"); m != options.request.end() && m->is_array()) {
        for (const auto& message : *m) {
            if (!message.is_object()) continue;
            const auto content = message.find("content");
            turns.push_back({message.value("role", std::string("user")),
                             content != message.end() ? message_text(*content) : std::string()});
            // Added together with its turn, so both lists have the same length and one index
            // serves for both.
            if (with_tools) template_turns.push_back(template_message(message, turns.back().role, turns.back().content));
        }
    }
    if (turns.empty()) return chat_failure("The request has no messages.");

    // Templates write their markers as text, so special texts are read as their tokens.
    const auto tokens_of = [&](std::string_view prompt) -> std::vector<llama_token> {
        // A token seldom covers less than a byte, so this size is normally enough. If not, the
        // negative count gives the size needed and the second call uses it.
        std::vector<llama_token> tokens(prompt.size() + 8);
        int count = llama_tokenize(vocab, prompt.data(), static_cast<int>(prompt.size()), tokens.data(),
                                   static_cast<int>(tokens.size()), true, true);
        if (count < 0) {
            tokens.resize(-count);
            count = llama_tokenize(vocab, prompt.data(), static_cast<int>(prompt.size()), tokens.data(),
                                   static_cast<int>(tokens.size()), true, true);
        }
        tokens.resize(std::max(count, 0));
        return tokens;
    };

    std::optional<common_chat_params> tool_params;
    const auto render_with_tools = [&](std::size_t from) -> std::optional<std::string> {
        common_chat_templates_inputs inputs;
        // When older turns are dropped, a leading system message is put back in front, as the
        // plain path in tokenize does too.
        if (from > 0 && turns[0].role == "system") inputs.messages.push_back(template_turns[0]);
        for (std::size_t i = from; i < template_turns.size(); ++i) inputs.messages.push_back(template_turns[i]);
        inputs.tools = template_tools(options.request);
        inputs.tool_choice = tool_choice(options.request);
        if (auto p = options.request.find("parallel_tool_calls"); p != options.request.end() && p->is_boolean())
            inputs.parallel_tool_calls = p->get<bool>();
        if (auto t = options.request.find("enable_thinking"); t != options.request.end() && t->is_boolean())
            inputs.enable_thinking = t->get<bool>();
        try {
            // Kept beyond this call because its format is needed to read the answer. Each new
            // rendering replaces it, so it belongs to the last prompt tried.
            tool_params = common_chat_templates_apply(s.templates.get(), inputs);
            return tool_params->prompt;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the model's chat template refused the conversation: %s\n", e.what());
            // Without this, an answer to a plainly rendered prompt would be read with a tool
            // format that its prompt never showed.
            tool_params.reset();
            return std::nullopt;
        }
    };

    const auto tokenize = [&](std::size_t from) -> std::vector<llama_token> {
        if (with_tools) {
            if (auto rendered = render_with_tools(from)) return tokens_of(*rendered);
        }
        // These entries just point into the strings in turns, which must not change while the list
        // is in use.
        std::vector<llama_chat_message> chat;
        if (from > 0 && turns[0].role == "system") chat.push_back({turns[0].role.c_str(), turns[0].content.c_str()});
        for (std::size_t i = from; i < turns.size(); ++i) chat.push_back({turns[i].role.c_str(), turns[i].content.c_str()});
        std::size_t total = 64;
        for (const auto& t : turns) total += t.content.size() * 2 + 32;
        std::vector<char> buf(total);
        int n = llama_chat_apply_template(s.chat_template.c_str(), chat.data(), chat.size(), true, buf.data(), static_cast<int>(buf.size()));
        // A negative result means the template isn't one the library knows; chatml is used then.
        if (n < 0) n = llama_chat_apply_template("chatml", chat.data(), chat.size(), true, buf.data(), static_cast<int>(buf.size()));
        // The result is the full length even when the buffer was too small, so it is the size for
        // the second try.
        if (n > static_cast<int>(buf.size())) {
            buf.resize(n);
            n = llama_chat_apply_template(s.chat_template.c_str(), chat.data(), chat.size(), true, buf.data(), n);
            if (n < 0) n = llama_chat_apply_template("chatml", chat.data(), chat.size(), true, buf.data(), static_cast<int>(buf.size()));
        }
        return tokens_of(std::string_view(buf.data(), static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(buf.size())))));
    };

    // "fit" keeps room for the answer and drops the oldest turns (never the system prompt or the
    // last turn) until the rest fits; "whole" takes the conversation as it is or not at all.
    std::vector<llama_token> prompt = tokenize(0);
    // With a context of 4096 and max_tokens of 3000, "fit" reserves 2048 and the prompt may have
    // up to 2048 tokens. "Whole" reserves a single token, so up to 4095 pass.
    const std::int64_t room = options.fit ? std::min<std::int64_t>(options.max_tokens, n_ctx / 2) : 1;
    std::size_t from = 0;
    while (static_cast<std::int64_t>(prompt.size()) + room > n_ctx) {
        if (!options.fit || from + 1 >= turns.size()) return chat_failure(too_long);
        ++from;
        // Dropping the system turn gains nothing, as tokenize puts it back, so the turn after it
        // goes as well. For system, u1, a1, u2 the first retry starts at 2 and holds system, a1,
        // u2; the next holds system, u2.
        if (from == 1 && turns[0].role == "system" && turns.size() > 2) ++from;
        if (from >= turns.size()) return chat_failure(too_long);
        prompt = tokenize(from);
    }

    std::string grammar;
    try {
        grammar = request_grammar(options.request);
    } catch (const std::exception& e) {
        return chat_failure(std::string("The answer's schema couldn't be used: ") + e.what());
    }

    auto chain_params = llama_sampler_chain_default_params();
    std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> sampler(llama_sampler_chain_init(chain_params),
                                                                         &llama_sampler_free);
    if (!grammar.empty()) {
        auto* g = llama_sampler_init_grammar(vocab, grammar.c_str(), "root");
        if (!g) return chat_failure("The answer's grammar couldn't be used.");
        // The chain takes ownership of what is added, so freeing the chain frees it all. The
        // grammar stands first so that it rules out tokens before top-k and top-p narrow the
        // choice; later, they could leave none it allows.
        llama_sampler_chain_add(sampler.get(), g);
    }
    // A temperature of 0 or less picks the likeliest token each time, and the seed plays no part.
    // Otherwise the random draw must come last, after the steps that shape the choice.
    if (options.temperature <= 0) {
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());
    } else {
        if (options.top_k > 0) llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_k(static_cast<int>(options.top_k)));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_top_p(options.top_p, 1));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(options.temperature));
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_dist(options.seed));
    }

    // Reuse what the context already holds of this prompt; at least one token is decoded again so
    // that the first answer token has logits.
    std::size_t common = 0;
    while (common < s.cached.size() && common < prompt.size() && s.cached[common] == prompt[common]) ++common;
    // For a prompt of 50 tokens that are all cached, 49 are reused and the last is decoded again.
    if (common == prompt.size() && common > 0) --common;
    auto* memory = llama_get_memory(s.ctx);
    // Removes what the context holds after the shared start. Some kinds of memory can't drop just
    // a part; then all is cleared and the whole prompt is decoded.
    if (!llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(common), -1)) {
        llama_memory_clear(memory, true);
        common = 0;
    }
    // Cut to the shared start before decoding, so that a cancel between batches still leaves the
    // list matching the context.
    s.cached.assign(prompt.begin(), prompt.begin() + static_cast<std::ptrdiff_t>(common));

    ChatResult result;
    result.prompt_tokens = static_cast<std::uint32_t>(prompt.size());
    result.cached_tokens = static_cast<std::uint32_t>(common);
    const auto started = std::chrono::steady_clock::now();
    const auto batch_size = static_cast<std::size_t>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(llama_n_batch(s.ctx), 2048)));
    // If 90 of 120 tokens are shared, this starts at 90 and decodes 30. Stop is asked between
    // batches, so a cancel waits for at most one of them.
    for (std::size_t at = common; at < prompt.size(); at += batch_size) {
        if (stop()) {
            result.finish = "cancelled";
            return result;
        }
        const auto n = static_cast<int>(std::min(batch_size, prompt.size() - at));
        if (llama_decode(s.ctx, llama_batch_get_one(prompt.data() + at, n)) != 0) {
            // After a failed decode it is unclear what the context holds, so the memory and its
            // list are emptied together.
            llama_memory_clear(memory, true);
            s.cached.clear();
            return chat_failure("The model couldn't read the conversation.");
        }
        s.cached.insert(s.cached.end(), prompt.begin() + static_cast<std::ptrdiff_t>(at),
                        prompt.begin() + static_cast<std::ptrdiff_t>(at) + n);
    }

    std::string pending;
    std::chrono::steady_clock::time_point first{};
    result.finish = "stop";
    for (;;) {
        if (stop()) {
            result.finish = "cancelled";
            break;
        }
        // The answer ends at its own limit or when the context has no place left for another
        // token, whichever comes first.
        if (result.generated_tokens >= options.max_tokens || static_cast<std::int64_t>(s.cached.size()) >= n_ctx) {
            result.finish = "length";
            break;
        }
        // Index -1 reads the logits of the last decoded token. Sampling also tells the chain which
        // token was taken, which moves the grammar on.
        llama_token token = llama_sampler_sample(sampler.get(), s.ctx, -1);
        // The end token is neither counted nor added to the text, and finish stays "stop".
        if (llama_vocab_is_eog(vocab, token)) break;
        if (result.generated_tokens == 0) first = std::chrono::steady_clock::now();
        ++result.generated_tokens;
        char buf[256];
        const int n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, false);
        if (n > 0) pending.append(buf, static_cast<std::size_t>(n));
        // A character can be split over several tokens. Its first bytes wait in pending, so piece
        // is not given half a character.
        const auto whole = complete_utf8(pending);
        if (whole > 0) {
            const auto text = pending.substr(0, whole);
            pending.erase(0, whole);
            result.text += text;
            piece(text);
        }
        // The token is decoded to get the logits for the next one. If that fails, the text so far
        // is still returned.
        if (llama_decode(s.ctx, llama_batch_get_one(&token, 1)) != 0) {
            result.finish = "length";
            break;
        }
        // Answer tokens are remembered too, so a following request that repeats this answer in its
        // messages can reuse them where the tokens match.
        s.cached.push_back(token);
    }
    // The answer may stop in the middle of a character; the bytes left are handed over as they
    // are, so that the pieces add up to the text.
    if (!pending.empty()) {
        result.text += pending;
        piece(pending);
    }
    // Runs after the pieces have gone out, so it changes the text and calls in the result but not
    // what was streamed.
    if (tool_params) take_tool_calls(*tool_params, result);
    const auto now = std::chrono::steady_clock::now();
    if (result.generated_tokens > 0) {
        result.first_token_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(first - started).count());
        // The speed leaves out the time spent reading the prompt, and so the first token: 101
        // tokens with 5 seconds after the first give 20 per second, and a single token gives 0.
        const double seconds = std::chrono::duration<double>(now - first).count();
        result.tokens_per_s = seconds > 0 ? static_cast<float>((result.generated_tokens - 1) / seconds) : 0.0f;
    }
    return result;
}

} // namespace wyvel_llm
