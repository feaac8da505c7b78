#include "core/base/text/url.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace wyvel {
namespace {

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool in_set(unsigned char c, PercentEncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    using S = PercentEncodeSet;
    if (set == S::c0_control) return false;
    if (set == S::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == S::query) return query;
    if (set == S::special_query) return query || c == '\'';
    const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    if (set == S::path) return path;
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                          c == '|';
    if (set == S::userinfo) return userinfo;
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    if (set == S::component) return component;
    return component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

void encode_into(std::string& out, std::string_view text, PercentEncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (set == PercentEncodeSet::form && c == ' ') {
            out += '+';
        } else if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default: return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// An IPv4 part: decimal, "0x" hex or "0" octal. None for text that is no number; values past
// 32 bits saturate, which the caller refuses all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : c >= '0' && c <= '7';
        if (!ok) return std::nullopt;
        if (value < (std::uint64_t{1} << 40)) value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(hex_value(c));
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view text) {
    auto parts = split_dots(text);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view text) {
    auto parts = split_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address: more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return fail("invalid IPv4 address: a part is not a number");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address: a part is out of range");
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return fail("invalid IPv4 address: the last part is out of range");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    const auto bad = [] { return fail("invalid IPv6 address"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return bad();
        if (at(p) == ':') {
            if (compress) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= length;
            if (piece > 6) return bad();
            int seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> part;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return bad();
                }
                if (!is_digit(at(p))) return bad();
                while (is_digit(at(p))) {
                    const unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!part) part = digit;
                    else if (*part == 0) return bad();
                    else part = *part * 10 + digit;
                    if (*part > 255) return bad();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return bad();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return bad();
        } else if (at(p) != -1) {
            return bad();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }
    return address;
}

// The options the URL rules fix; STD3 rules only for the strict form. Opened once: an open
// UIDNA is safe to share between threads.
const UIDNA* uts46(bool strict) {
    static const auto open = [](std::uint32_t extra) {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                               &status);
    };
    static const UIDNA* lenient = open(0);
    static const UIDNA* std3 = open(UIDNA_USE_STD3_RULES);
    return strict ? std3 : lenient;
}

bool is_windows_drive_letter(std::string_view text, bool normalized = false) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || (!normalized && text[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
    if (text.size() == 2) return true;
    const char c = text[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

enum class State : std::uint8_t {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
    special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash,
    file_host, path_start, path, opaque_path, query, fragment,
};

Result<Url> run_parser(std::string_view raw, const Url* base) {
    // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : utf8_lossy(raw))
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
    auto remaining = [&](std::size_t p) { return p + 1 <= n ? std::string_view(input).substr(p + 1) : std::string_view(); };
    auto begin_query = [&] {
        url.query = "";
        state = State::query;
    };
    auto begin_fragment = [&] {
        url.fragment = "";
        state = State::fragment;
    };
    Error host_error;
    // The buffer as the host, then on to `next`.
    auto take_host = [&](State next) {
        auto host = parse_url_host(buffer, !url.is_special());
        if (!host) {
            host_error = std::move(host.error());
            return false;
        }
        url.host = std::move(*host);
        buffer.clear();
        state = next;
        return true;
    };
    auto copy_authority = [&] {
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
    };

    // `p` moves one past the end to mean the end of input; "p -= 1" is written as `--p` before
    // the loop's increment, which wraps as unsigned arithmetic does and comes back to 0.
    for (std::size_t p = 0;; ++p) {
        const int c = at(p);
        const bool special = url.is_special();
        switch (state) {
        case State::scheme_start:
            if (is_alpha(c)) {
                buffer += lower(static_cast<char>(c));
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;
        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::file;
                } else if (url.is_special() && base && base->scheme == url.scheme) {
                    state = State::special_relative_or_authority;
                } else if (url.is_special()) {
                    state = State::special_authority_slashes;
                } else if (remaining(p).starts_with('/')) {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.opaque_path = "";
                    state = State::opaque_path;
                }
            } else {
                buffer.clear();
                state = State::no_scheme;
                p = static_cast<std::size_t>(-1);
            }
            break;
        case State::no_scheme:
            if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a base");
            if (base->opaque_path && c == '#') {
                url.scheme = base->scheme;
                url.opaque_path = base->opaque_path;
                url.query = base->query;
                begin_fragment();
            } else {
                state = base->scheme != "file" ? State::relative : State::file;
                --p;
            }
            break;
        case State::special_relative_or_authority:
            if (c == '/' && remaining(p).starts_with('/')) {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;
        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::relative:
            url.scheme = base->scheme;
            if (c == '/' || (url.is_special() && c == '\\')) {
                state = State::relative_slash;
            } else {
                copy_authority();
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    begin_query();
                } else if (c == '#') {
                    begin_fragment();
                } else if (c != -1) {
                    url.query.reset();
                    shorten_path(url);
                    state = State::path;
                    --p;
                }
            }
            break;
        case State::relative_slash:
            if (special && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                copy_authority();
                state = State::path;
                --p;
            }
            break;
        case State::special_authority_slashes:
            state = State::special_authority_ignore_slashes;
            if (c == '/' && remaining(p).starts_with('/')) ++p;
            else --p;
            break;
        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;
        case State::authority:
            if (c == '@') {
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    if (buffer[i] == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    encode_into(password_token_seen ? url.password : url.username, std::string_view(&buffer[i], 1),
                                PercentEncodeSet::userinfo);
                }
                buffer.clear();
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return fail("invalid URL: credentials without a host");
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail("invalid URL: no host");
                if (!take_host(State::port)) return std::unexpected(std::move(host_error));
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --p;
                if (special && buffer.empty()) return fail("invalid URL: no host");
                if (!take_host(State::path_start)) return std::unexpected(std::move(host_error));
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535) return fail("invalid URL: the port is out of range");
                    }
                    url.port = static_cast<std::uint16_t>(port);
                    if (url.port == default_port(url.scheme)) url.port.reset();
                    buffer.clear();
                }
                state = State::path_start;
                --p;
            } else {
                return fail("invalid URL: the port is not a number");
            }
            break;
        case State::file:
            url.scheme = "file";
            url.host = UrlHost{};
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    begin_query();
                } else if (c == '#') {
                    begin_fragment();
                } else if (c != -1) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) shorten_path(url);
                    else url.path.clear();
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(std::min(p, n))) &&
                        !base->path.empty() && is_windows_drive_letter(base->path[0], true))
                        url.path.push_back(base->path[0]);
                }
                state = State::path;
                --p;
            }
            break;
        case State::file_host:
            if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    state = State::path;  // the buffer is the path's first segment
                } else if (buffer.empty()) {
                    url.host = UrlHost{};
                    state = State::path_start;
                } else {
                    auto host = parse_url_host(buffer, false);
                    if (!host) return std::unexpected(std::move(host.error()));
                    if (host->kind == UrlHost::Kind::domain && host->text == "localhost") *host = UrlHost{};
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::path_start:
            if (special) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            } else if (c != -1) {
                state = State::path;
                if (c != '/') --p;
            }
            break;
        case State::path: {
            const bool slash = c == '/' || (special && c == '\\');
            if (c == -1 || slash || c == '?' || c == '#') {
                if (double_dot(buffer)) {
                    shorten_path(url);
                    if (!slash) url.path.emplace_back();
                } else if (single_dot(buffer) && !slash) {
                    url.path.emplace_back();
                } else if (!single_dot(buffer)) {
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    begin_query();
                } else if (c == '#') {
                    begin_fragment();
                }
            } else {
                const char ch = static_cast<char>(c);
                encode_into(buffer, std::string_view(&ch, 1), PercentEncodeSet::path);
            }
            break;
        }
        case State::opaque_path:
            if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            } else if (c != -1) {
                const char ch = static_cast<char>(c);
                encode_into(*url.opaque_path, std::string_view(&ch, 1), PercentEncodeSet::c0_control);
            }
            break;
        case State::query:
            if (c == '#' || c == -1) {
                encode_into(*url.query, buffer, special ? PercentEncodeSet::special_query : PercentEncodeSet::query);
                buffer.clear();
                if (c == '#') {
                    begin_fragment();
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::fragment:
            if (c != -1) {
                const char ch = static_cast<char>(c);
                encode_into(*url.fragment, std::string_view(&ch, 1), PercentEncodeSet::fragment);
            }
            break;
        }
        if (p != static_cast<std::size_t>(-1) && p >= n) break;
    }
    return url;
}

} // namespace

std::string UrlHost::serialize() const {
    switch (kind) {
    case Kind::domain:
    case Kind::opaque: return text;
    case Kind::empty: return {};
    case Kind::ipv4:
        return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 255, (ipv4 >> 8) & 255, ipv4 & 255);
    case Kind::ipv6: break;
    }
    // The first longest run of two or more zero pieces is written "::".
    std::size_t best = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && ipv6[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", ipv6[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

bool Url::is_special() const { return special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host->serialize();
        if (port) out += fmt::format(":{}", *port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return scheme + "://" + host_port();
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
    if (!host) return {};
    if (!port) return host->serialize();
    return fmt::format("{}:{}", host->serialize(), *port);
}

std::string Url::hostname() const { return host ? host->serialize() : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

namespace {

std::string without_tabs_and_newlines(std::string_view text) {
    std::string out;
    for (char c : utf8_lossy(text))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

} // namespace

void Url::set_search(std::string_view text) {
    if (text.empty()) {
        query.reset();
        return;
    }
    if (text.front() == '?') text.remove_prefix(1);
    query = "";
    encode_into(*query, without_tabs_and_newlines(text),
                is_special() ? PercentEncodeSet::special_query : PercentEncodeSet::query);
}

void Url::set_hash(std::string_view text) {
    if (text.empty()) {
        fragment.reset();
        return;
    }
    if (text.front() == '#') text.remove_prefix(1);
    fragment = "";
    encode_into(*fragment, without_tabs_and_newlines(text), PercentEncodeSet::fragment);
}

Result<Url> parse_url(std::string_view input, const Url* base) { return run_parser(input, base); }

Result<Url> parse_url(std::string_view input, std::string_view base) {
    auto parsed_base = run_parser(base, nullptr);
    if (!parsed_base) return std::unexpected(std::move(parsed_base.error()).context("invalid base URL"));
    return run_parser(input, &*parsed_base);
}

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    bool punycode = false;
    for (auto label : split_dots(domain)) punycode = punycode || (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"));
    if (!be_strict && ascii && !punycode) {
        out = ascii_lower(domain);
    } else {
        const UIDNA* idna = uts46(be_strict);
        if (!idna) return fail("invalid host: international names can't be read here");
        out.resize(std::max<std::size_t>(domain.size() * 4 + 16, 64));
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                out.resize(static_cast<std::size_t>(length) + 1);
                continue;
            }
            if (U_FAILURE(status)) return fail("invalid host: the name doesn't read as a domain");
            std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
            if (!be_strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
            if ((info.errors & ~ignored) != 0) return fail("invalid host: the name isn't a valid international domain");
            out.resize(static_cast<std::size_t>(length));
            break;
        }
    }
    if (out.empty()) return fail("invalid host: the name is empty");
    for (unsigned char c : out)
        if (forbidden_domain_code_point(c)) return fail("invalid host: it holds a character a host can't have");
    return out;
}

Result<UrlHost> parse_url_host(std::string_view input, bool opaque) {
    UrlHost host;
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return fail("invalid IPv6 address: no closing bracket");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(std::move(address.error()));
        host.kind = UrlHost::Kind::ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (opaque) {
        for (unsigned char c : input)
            if (forbidden_host_code_point(c)) return fail("invalid host: it holds a character a host can't have");
        if (input.empty()) return host;
        host.kind = UrlHost::Kind::opaque;
        encode_into(host.text, input, PercentEncodeSet::c0_control);
        return host;
    }
    const std::string domain = utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain, false);
    if (!ascii) return std::unexpected(std::move(ascii.error()));
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(std::move(address.error()));
        host.kind = UrlHost::Kind::ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = UrlHost::Kind::domain;
    host.text = std::move(*ascii);
    return host;
}

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
    std::string out;
    out.reserve(text.size());
    encode_into(out, text, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

FormPairs parse_form(std::string_view text) {
    FormPairs out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        auto sequence = text.substr(start, end - start);
        start = end + 1;
        if (sequence.empty()) continue;
        const auto eq = sequence.find('=');
        std::string name(sequence.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        out.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
    }
    return out;
}

std::string serialize_form(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        encode_into(out, utf8_lossy(name), PercentEncodeSet::form);
        out += '=';
        encode_into(out, utf8_lossy(value), PercentEncodeSet::form);
    }
    return out;
}

} // namespace wyvel
