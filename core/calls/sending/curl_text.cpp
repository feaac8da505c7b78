#include "core/calls/sending/curl_text.hpp"

#include "core/base/quoting.hpp"
#include "core/calls/call_text.hpp"

#include <vector>

namespace wyvel::calls {

std::string curl_command_text(std::string_view method, std::string_view url, const HeaderPairs& headers,
                              const std::optional<std::string>& body) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = method.find_first_not_of(space);
    method = first == std::string_view::npos ? std::string_view() : method.substr(first, method.find_last_not_of(space) + 1 - first);
    std::string verb;
    for (char c : method) verb += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const bool has_body = body.has_value();

    std::vector<std::string> parts{"curl " + sh_quote(url)};
    if (verb == "HEAD") parts.emplace_back("--head");
    else if (!((verb == "GET" && !has_body) || (verb == "POST" && has_body))) parts.push_back("-X " + sh_quote(verb));
    for (const auto& [name, value] : headers) {
        if (iequals(name, "host") || iequals(name, "content-length")) continue;
        parts.push_back("-H " + sh_quote(name + ": " + value));
    }
    if (has_body) parts.push_back("--data-raw " + sh_quote(*body));

    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += " \\\n  ";
        out += parts[i];
    }
    return out;
}

} // namespace wyvel::calls
