#include "core/base/text/database_names.hpp"

#include "core/base/text/text_helpers.hpp"

namespace wyvel {

bool is_valid_db_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.front() == '.') return false;
    // The name ends up in files and commands, so bytes that aren't UTF-8 are refused as well.
    if (!valid_utf8(name)) return false;
    std::size_t pos = 0;
    while (auto c = decode_next(name, pos)) {
        if (*c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) return false;
        if (std::u32string_view(U"\"*/:<>?\\|").find(*c) != std::u32string_view::npos) return false;
    }
    return true;
}

std::string database_name_for_site(std::string_view site) {
    std::string name(site);
    for (char& c : name) {
        if (c == '-' || c == '.') c = '_';
    }
    return name;
}

} // namespace wyvel
