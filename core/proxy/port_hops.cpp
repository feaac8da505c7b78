#include "core/proxy/port_hops.hpp"

namespace wyvel::proxy {
namespace {

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<std::string> port_hop_entries(const boost::beast::http::fields& headers) {
    std::vector<std::string> entries;
    auto [first, last] = headers.equal_range(port_hop_header);
    for (auto it = first; it != last; ++it) {
        std::string_view value = it->value();
        if (!visible_ascii(value)) continue;
        for (;;) {
            auto comma = value.find(',');
            std::string_view piece = trim(value.substr(0, comma));
            if (!piece.empty()) {
                std::string name(piece);
                for (char& c : name) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
                entries.push_back(std::move(name));
            }
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return entries;
}

} // namespace wyvel::proxy
