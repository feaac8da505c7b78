#include "core/ca/host_name.hpp"

namespace wyvel::ca {
namespace {

constexpr std::size_t max_name = 253;
constexpr std::size_t max_label = 63;

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

bool is_host_name(std::string_view name) {
    if (name.empty() || name.size() > max_name) return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (!is_label_char(c) || ++label > max_label) {
            return false;
        }
    }
    return label != 0;
}

std::optional<std::string> normalise_server_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (!is_host_name(name)) return std::nullopt;
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string printable_name(std::string_view name) {
    std::string out(name.substr(0, 300));
    for (char& c : out) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return out;
}

} // namespace wyvel::ca
