#include "core/api/records/task_answers.hpp"

#include "core/base/utf8.hpp"

#include <algorithm>

namespace wyvel::tasks {

// Names and titles are typed and pasted: a no-break or ideographic space around one is no part of it.
std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

bool is_you(std::string_view by) { return equals_ignoring_ascii_case(trim(by), "you"); }
bool is_chat(std::string_view by) { return equals_ignoring_ascii_case(trim(by), chat_actor); }

std::expected<std::string, std::string> agent_name(std::string_view by) {
    auto t = trim(by);
    if (t.empty() || scalar_count(t) > max_agent_chars)
        return std::unexpected("Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.");
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= 32 && c <= 126; }))
        return std::unexpected("Agent names use plain letters, digits and punctuation.");
    return std::string(t);
}

} // namespace wyvel::tasks
