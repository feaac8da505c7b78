#include "core/calls/call_text.hpp"

#include "core/base/utf8.hpp"

namespace wyvel::calls {

std::string message_text(std::string_view text) {
    auto cut = first_scalars(text, 60);
    if (cut.size() < text.size()) cut += "…";
    return cut;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

} // namespace wyvel::calls
