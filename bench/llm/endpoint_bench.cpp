// The model endpoint's prompt speed: the real daemon with the model helper it starts itself, the
// bench's generated model pulled and chosen through its routes, and a long prompt sent as an
// editor sends one. One JSON line a timed request, for compare.sh.
// usage: llm_endpoint_bench MODEL_OPTIONS PROMPT_FILE REQUESTS
#include "tests/support/child.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/model_kit.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace wyvel::e2e;
using json = nlohmann::json;

namespace {

struct Timed {
    double seconds = 0;
    json answer;
};

// curl's own clock, so the start of the program isn't counted.
Timed complete(std::uint16_t port, const std::string& key, const std::string& content) {
    const json body{{"model", "any"}, {"max_tokens", 1}, {"messages", json::array({{{"role", "user"}, {"content", content}}})}};
    auto ran = run_child({{"/usr/bin/curl", "-sS", "--max-time", "600", "-w", "\n%{time_total}", "-H",
                           "Authorization: Bearer " + key, "-H", "Content-Type: application/json", "--data-binary",
                           body.dump(), fmt::format("http://127.0.0.1:{}/v1/chat/completions", port)},
                          {}},
                         std::chrono::minutes(11));
    const auto cut = ran.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::atof(ran.out.c_str() + cut + 1), json::parse(ran.out.substr(0, cut), nullptr, false)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: llm_endpoint_bench MODEL_OPTIONS PROMPT_FILE REQUESTS\n");
        return 2;
    }
    std::stringstream prompt;
    prompt << std::ifstream(argv[2]).rdbuf();
    const int requests = std::atoi(argv[3]);
    TempFolder work;
    ModelKit kit(work.path() / "kit", argv[1]);
    auto env = kit.daemon_env();
    const auto port = free_loopback_port();
    env["WYVEL_ENDPOINT_PORT"] = std::to_string(port);
    // The same count as the helper and the addon get in the same run.
    if (const char* threads = std::getenv("WYVEL_LLM_THREADS")) env["WYVEL_LLM_THREADS"] = threads;
    TestDaemon daemon({.env = env});
    if (!daemon.healthy() || !kit.install(daemon)) return 1;
    if (daemon.call("POST", "/v1/ai/endpoint", R"({"on":true})").status != 200) return 1;
    const auto key = json::parse(daemon.call("GET", "/v1/ai/endpoint/key").body)["key"].get<std::string>();
    // The first answer starts the helper and loads the model, while the daemon's own start-up work
    // still runs beside it; an endpoint in use is past both.
    if (!complete(port, key, "Warm-up: " + prompt.str()).answer.contains("choices")) return 1;
    for (int i = 0; i < requests; ++i) {
        // A new start each time, so nothing of the last prompt is reused.
        auto timed = complete(port, key, fmt::format("Request {}: {}", i + 1, prompt.str()));
        if (!timed.answer.contains("usage") || timed.seconds <= 0) {
            std::fprintf(stderr, "the completion failed: %s\n", timed.answer.dump().c_str());
            return 1;
        }
        const auto tokens = timed.answer["usage"]["prompt_tokens"].get<std::uint64_t>();
        std::printf("%s\n", json{{"promptTokens", tokens}, {"promptPerS", std::round(static_cast<double>(tokens) / timed.seconds * 10) / 10}}.dump().c_str());
        std::fflush(stdout);
    }
    return 0;
}
