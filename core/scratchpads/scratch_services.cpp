#include "core/scratchpads/scratch_services.hpp"

#include "core/base/utf8.hpp"

#include <charconv>
#include <string>

namespace wyvel::scratchpads {

std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name) {
    return data_dir / "scratch" / ("workspace-" + std::string(name));
}

std::optional<bool> is_encryption_state_line(std::string_view output) {
    auto text = trim_unicode_space(output);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t figure = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), figure);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    switch (figure) {
    case 1:
    case 3:
    case 5: return true;
    case 0:
    case 2:
    case 6: return false;
    default: return std::nullopt;
    }
}

} // namespace wyvel::scratchpads
