#include "core/models/models_state.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace wyvel::models {

namespace {

std::optional<std::uint32_t> env_number(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    const std::string_view v(text);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc{} || end != v.data() + v.size() || value == 0) return std::nullopt;
    return value;
}

} // namespace

std::shared_ptr<ModelsState> make_state() {
    auto state = std::make_shared<ModelsState>();
    // The daemon's ports all give way to the environment; this one is read before the first
    // state record goes out.
    if (auto port = env_number("WYVEL_ENDPOINT_PORT"); port && *port <= 65535)
        state->endpoint_port = static_cast<std::uint16_t>(*port);
#ifdef WYVEL_TEST_OVERRIDES
    // A test build may end an idle helper, stop an answer or give up on a hung helper within
    // moments, and run another helper than the installed one; a release build does none of it.
    if (auto ms = env_number("WYVEL_LLM_IDLE_MS")) state->helper.idle_time = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_LLM_CANCEL_GRACE_MS")) state->helper.cancel_grace = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_ENDPOINT_ANSWER_MS")) state->answer_limit = std::chrono::milliseconds(*ms);
    if (const char* command = std::getenv("WYVEL_LLM_COMMAND"); command && *command)
        state->helper.helper_command = std::vector<std::string>{command};
#endif
    return state;
}

} // namespace wyvel::models
