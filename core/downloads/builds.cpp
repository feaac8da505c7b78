#include "core/downloads/builds.hpp"

#include <charconv>

namespace wyvel::downloads {

std::vector<std::uint32_t> extension_version_key(std::string_view version) {
    version = version.substr(0, version.find('+'));
    std::vector<std::uint32_t> key;
    while (true) {
        const auto dot = version.find('.');
        const auto part = version.substr(0, dot);
        std::uint32_t number = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) break;
        key.push_back(number);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return key;
}

} // namespace wyvel::downloads
