// wyvel_llm: the model helper. It reads one JSON request a line on standard input ("load", "chat",
// "cancel", "unload"), runs the model with llama.cpp and writes one JSON event a line on standard
// output; anything else it has to say goes to standard error, which the daemon only logs.
//
// Requests run one after the other on a worker thread, so a "cancel" read meanwhile reaches the
// chat it names at its next token.

#include "llm/llama_runner.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

std::mutex out_lock;

void write_event(const json& event) {
    const auto line = event.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard hold(out_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_error(std::optional<std::uint64_t> id, const std::string& message) {
    json event = {{"event", "error"}};
    if (id) event["id"] = *id;
    event["message"] = message;
    write_event(event);
}

// Threads for generation: a few, never every core, as a busy machine then stalls the answer.
int thread_count() {
    if (const char* text = std::getenv("WYVEL_LLM_THREADS")) {
        const int wanted = std::atoi(text);
        if (wanted > 0) return std::min(wanted, 64);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

struct Queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<json> ops;
    bool closed = false;
};

void run_load(wyvel_llm::Runner& runner, const json& op) {
    const auto id = op.at("id").get<std::uint64_t>();
    write_event({{"event", "loading"}, {"id", id}});
    wyvel_llm::LoadOptions options;
    options.path = op.at("path").get<std::string>();
    if (auto t = op.find("template"); t != op.end() && t->is_string()) options.chat_template = t->get<std::string>();
    options.context = op.value("context", 0u);
    options.threads = thread_count();
    auto loaded = runner.load(options);
    if (!loaded.error.empty()) {
        write_error(id, loaded.error);
        return;
    }
    write_event({{"event", "ready"}, {"backend", loaded.backend}, {"model", loaded.model}});
}

void run_chat(wyvel_llm::Runner& runner, json& op, const std::atomic<std::uint64_t>& cancel_target) {
    const auto id = op.at("id").get<std::uint64_t>();
    wyvel_llm::ChatOptions chat;
    chat.request = std::move(op.at("request"));
    chat.max_tokens = op.value("maxTokens", 1024u);
    chat.fit = op.value("room", std::string("fit")) == "fit";
    if (auto s = op.find("sampling"); s != op.end() && s->is_object()) {
        if (auto t = s->find("temperature"); t != s->end() && t->is_number()) chat.temperature = t->get<float>();
        if (auto t = s->find("topP"); t != s->end() && t->is_number()) chat.top_p = t->get<float>();
        chat.top_k = s->value("topK", 20u);
        chat.seed = s->value("seed", 0u);
    }
    const auto stop = [&cancel_target, id] { 
        const auto target = cancel_target.load();
        return target == id || target == ~std::uint64_t{0};
    };
    auto result = runner.chat(chat, stop, [id](const std::string& piece) {
        write_event({{"event", "delta"}, {"id", id}, {"delta", {{"content", piece}}}});
    });
    if (!result.error.empty()) {
        write_error(id, result.error);
        return;
    }
    nlohmann::json message = {{"role", "assistant"}, {"content", result.text}};
    if (!result.tool_calls.empty()) message["tool_calls"] = result.tool_calls;
    write_event({{"event", "done"},
                 {"id", id},
                 {"message", std::move(message)},
                 {"finish", result.finish},
                 {"usage",
                  {{"promptTokens", result.prompt_tokens},
                   {"cachedTokens", result.cached_tokens},
                   {"generatedTokens", result.generated_tokens},
                   {"firstTokenMs", result.first_token_ms},
                   {"tokensPerS", result.tokens_per_s}}}});
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    wyvel_llm::Runner runner;
    write_event({{"event", "hello"}, {"version", WYVEL_LLM_VERSION}});

    Queue queue;
    // The chat a "cancel" named last; a chat still queued when it arrives stops at its first token.
    std::atomic<std::uint64_t> cancel_target{0};
    std::thread worker([&] {
        for (;;) {
            json op;
            {
                std::unique_lock hold(queue.lock);
                queue.ready.wait(hold, [&] { return queue.closed || !queue.ops.empty(); });
                if (queue.ops.empty()) return;
                op = std::move(queue.ops.front());
                queue.ops.pop_front();
            }
            const auto kind = op.value("op", std::string());
            std::optional<std::uint64_t> id;
            if (auto i = op.find("id"); i != op.end() && i->is_number_unsigned()) id = i->get<std::uint64_t>();
            try {
                if (kind == "load") run_load(runner, op);
                else if (kind == "chat") run_chat(runner, op, cancel_target);
                else if (kind == "unload") runner.unload();
            } catch (const std::exception& e) {
                write_error(id, std::string("The request couldn't be read: ") + e.what());
            }
        }
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        json op = json::parse(line, nullptr, false);
        if (op.is_discarded() || !op.is_object() || !op.contains("op")) {
            std::fprintf(stderr, "wyvel_llm: not a request: %.200s\n", line.c_str());
            continue;
        }
        if (op["op"] == "cancel") {
            cancel_target = op.value("target", std::uint64_t{0});
            continue;
        }
        std::lock_guard hold(queue.lock);
        queue.ops.push_back(std::move(op));
        queue.ready.notify_one();
    }
    {
        std::lock_guard hold(queue.lock);
        queue.closed = true;
        queue.ops.clear();
        queue.ready.notify_one();
    }
    cancel_target = ~std::uint64_t{0};
    worker.join();
    return 0;
}
