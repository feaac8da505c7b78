#include "core/chat/model_text.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"

namespace wyvel::chat {

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::pair<std::string, std::size_t> without_hidden_chars(std::string_view text) {
    std::string out;
    std::size_t removed = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (is_hidden_char(next_scalar(text, at))) ++removed;
        else out.append(text, start, at - start);
    }
    return {std::move(out), removed};
}

std::string clean_model_text(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto c = next_scalar(text, at);
        if (is_hidden_char(c) || (is_control_char(c) && c != '\t' && c != '\n')) continue;
        out.append(text, start, at - start);
    }
    return out;
}

} // namespace wyvel::chat
