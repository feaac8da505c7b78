#include "core/platform/encryption_state.hpp"

#include "core/base/utf8.hpp"

#include <charconv>
#include <cstdint>

namespace wyvel::platform {

std::optional<bool> is_encryption_state_line(std::string_view output) {
    std::string_view text = trim_unicode_space(output);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t figure = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), figure);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    switch (figure) {
    case 0:
    case 2:
    case 6: return false;
    case 1:
    case 3:
    case 5: return true;
    default: return std::nullopt;
    }
}

} // namespace wyvel::platform
