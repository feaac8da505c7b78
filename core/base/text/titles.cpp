#include "core/base/text/titles.hpp"

#include <fmt/format.h>

namespace wyvel {

std::optional<std::string> title_refusal(std::string_view title, std::string_view thing) {
    if (title.find('\0') == std::string_view::npos) return std::nullopt;
    return fmt::format("A {}'s title can't contain a NUL character. Take it out of the title.", thing);
}

} // namespace wyvel
