#include "core/running/git_remote.hpp"

#include <array>
#include <string>

namespace wyvel::running {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

std::optional<std::string_view> remote_name_of_url_key(std::string_view key) {
    auto first = key.find('.');
    if (first == std::string_view::npos || !iequals(key.substr(0, first), "remote")) return std::nullopt;
    auto rest = key.substr(first + 1);
    auto last = rest.rfind('.');
    if (last == std::string_view::npos || !iequals(rest.substr(last + 1), "url")) return std::nullopt;
    return rest.substr(0, last);
}

bool is_network_git_remote(std::string_view address) {
    // "<helper>::<address>" hands the address to git-remote-<helper>, which may run anything
    // ("ext::sh -c ..."), so it never counts as a plain network remote.
    constexpr std::string_view helper_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    auto helper_end = address.find_first_not_of(helper_chars);
    if (helper_end != std::string_view::npos && address.substr(helper_end).starts_with("::")) return false;
    if (auto sep = address.find("://"); sep != std::string_view::npos) {
        static constexpr std::array<std::string_view, 6> network = {"ssh", "git", "http", "https", "git+ssh", "ssh+git"};
        auto scheme = address.substr(0, sep);
        for (auto n : network) {
            if (iequals(scheme, n)) return true;
        }
        return false;
    }
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    auto c = address[0];
    if (colon == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    auto slash = address.find('/');
    auto backslash = address.find('\\');
    return colon < slash && colon < backslash; // npos compares greater than any position
}

} // namespace wyvel::running
