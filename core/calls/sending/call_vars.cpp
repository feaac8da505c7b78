#include "core/calls/sending/call_vars.hpp"

#include "core/base/hash.hpp"
#include "core/base/time.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <ctime>

namespace wyvel::calls {
namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The trimmed inner text when it makes a placeholder.
std::optional<std::string_view> placeholder_name(std::string_view inner) {
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    auto rest = inner;
    if (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        if (!name_char(c)) return std::nullopt;
    }
    return inner;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> bytes{};
    RAND_bytes(bytes.data(), static_cast<int>(N));
    return bytes;
}

std::optional<std::string> dynamic_value(std::string_view name) {
    if (name == "$uuid") {
        auto b = random_bytes<16>();
        b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
        b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
        const auto hex = to_hex(b);
        return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                           hex.substr(20));
    }
    if (name == "$timestamp") return std::to_string(now_ms() / 1000);
    if (name == "$randomInt") {
        auto b = random_bytes<4>();
        const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return std::to_string(n % 1001);
    }
    return std::nullopt;
}

} // namespace

void push_scope(VarContext& context, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<std::string, std::string> scope;
    for (const auto& [name, value] : pairs) scope[name] = value;
    context.scopes.push_back(std::move(scope));
}

void add_secret(VarContext& context, const std::string& value) {
    if (value.empty()) return;
    for (const auto& known : context.secrets) {
        if (known == value) return;
    }
    context.secrets.push_back(value);
}

std::optional<std::string> lookup_call_var(const VarContext& context, std::string_view name) {
    for (const auto& scope : context.scopes) {
        if (auto it = scope.find(std::string(name)); it != scope.end()) return it->second;
    }
    if (auto it = context.site_vars.find(std::string(name)); it != context.site_vars.end()) return it->second;
    return std::nullopt;
}

Result<std::string> now_variable_text(std::int64_t ms) {
    const std::int64_t whole = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm utc{};
    std::string why;
    if (!gmtime_r(&seconds, &utc)) why = "the clock's time is past what the calendar can hold";
    else if (utc.tm_year < -1900 || utc.tm_year > 9999 - 1900)
        why = fmt::format("RFC 3339 dates have four-digit years, and the clock says {}", utc.tm_year + 1900LL);
    if (!why.empty()) return fail(fmt::format("Couldn't make {{{{$now}}}}: {}. Send again.", why));
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

std::string join_names(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) out += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

Result<std::string> substitute_call_vars(std::string_view text, const VarContext& context) {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    std::vector<std::string> missing;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto open = text.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const auto close = text.find("}}", open + 2);
        std::optional<std::string_view> name;
        if (close != std::string_view::npos) name = placeholder_name(text.substr(open + 2, close - open - 2));
        if (!name) {
            out.push_back('{');
            pos = open + 1;
            continue;
        }
        if (*name == "$now") {
            auto now = now_variable_text(now_ms());
            if (!now) return now;
            out += *now;
            pos = close + 2;
            continue;
        }
        std::optional<std::string> value =
            name->front() == '$' ? dynamic_value(*name) : lookup_call_var(context, *name);
        if (value) {
            out += *value;
        } else if (std::find(missing.begin(), missing.end(), *name) == missing.end()) {
            missing.emplace_back(*name);
        }
        pos = close + 2;
    }
    if (!missing.empty()) {
        return fail(fmt::format("Set {} in the environment or the call, then send again.", join_names(missing)));
    }
    return out;
}

} // namespace wyvel::calls
