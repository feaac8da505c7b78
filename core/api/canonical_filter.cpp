#include "core/api/canonical_filter.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace wyvel::monitor {
namespace {

constexpr std::array<std::string_view, 31> ranked_keys = {
    "at",          "site",          "kind",          "http.method",    "http.route",       "http.path",
    "http.status", "duration_ms",   "upstream_ms",   "db.queries",     "db.time_ms",       "db.n_plus_one",
    "db.duplicates", "cache.hits",  "cache.misses",  "http_out.count", "http_out.time_ms", "jobs.queued",
    "mail.sent",   "exception.class", "exception.group", "log.errors", "memory_kb",        "web.lcp_ms",
    "web.cls",     "web.inp_ms",    "js.errors",     "user.id",        "framework",        "shared",
    "id"};

std::size_t key_rank(std::string_view key) {
    for (std::size_t i = 0; i < ranked_keys.size(); ++i) {
        if (ranked_keys[i] == key) return i;
    }
    return key.starts_with("app.") ? 32 : 31;
}

std::string logfmt_value(const nlohmann::json& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (!text.empty() && text.find_first_of(" \"=") == std::string::npos) return text;
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}


std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<double> read_float(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string l = lower(text);
    if (l == "inf" || l == "+inf" || l == "infinity" || l == "+infinity") return INFINITY;
    if (l == "-inf" || l == "-infinity") return -INFINITY;
    if (l == "nan") return NAN;
    double out = 0;
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::optional<double> numeric(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) return read_float(v.get_ref<const std::string&>());
    return std::nullopt;
}

std::string text_of(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string decimal_text(double v) {
    if (v == std::floor(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buffer, end) : std::to_string(v);
}

bool holds(const JsonMap& line, const CanonicalCondition& c) {
    if (c.field == "*") {
        return lower(write_logfmt_line(line)).find(lower(text_of(c.value))) != std::string::npos;
    }
    auto it = line.find(c.field);
    if (it == line.end()) return c.comparison == Comparison::ne;
    const auto member = numeric(it->second);
    const auto value = member ? numeric(c.value) : std::nullopt;
    if (member && value) {
        const double a = *member, b = *value;
        switch (c.comparison) {
        case Comparison::eq: return a == b;
        case Comparison::ne: return a != b || std::isnan(a) || std::isnan(b);
        case Comparison::gt: return a > b;
        case Comparison::ge: return a >= b;
        case Comparison::lt: return a < b;
        case Comparison::le: return a <= b;
        case Comparison::contains: return decimal_text(a).find(decimal_text(b)) != std::string::npos;
        }
    }
    const std::string a = lower(text_of(it->second)), b = lower(text_of(c.value));
    switch (c.comparison) {
    case Comparison::eq: return a == b;
    case Comparison::ne: return a != b;
    case Comparison::gt: return a > b;
    case Comparison::ge: return a >= b;
    case Comparison::lt: return a < b;
    case Comparison::le: return a <= b;
    case Comparison::contains: return a.find(b) != std::string::npos;
    }
    return false;
}

// A decimal number (sign, digits with an optional point, an optional exponent) that is finite.
std::optional<double> decimal_number(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const std::string copy(text);
    const double v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

nlohmann::json typed_value(std::string_view text) {
    const auto rest = strip_quotes(text);
    const auto number = decimal_number(rest);
    if (!number) return std::string(rest);
    if (*number != std::floor(*number)) return *number;
    if (*number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (*number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*number);
}

std::string_view short_field(std::string_view field) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"ms", "duration_ms"},  {"duration", "duration_ms"}, {"path", "http.path"},
        {"route", "http.route"}, {"status", "http.status"},  {"method", "http.method"},
        {"user", "user.id"},     {"queries", "db.queries"},  {"exception", "exception.class"},
    };
    for (const auto& [written, tested] : names) {
        if (written == field) return tested;
    }
    return field;
}

bool field_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

} // namespace

std::vector<std::string> parse_canonical_value(std::string_view text) {
    std::vector<std::string> terms;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            quoted = !quoted;
            current += '"';
            ++i;
            continue;
        }
        const auto space = unicode_space_at(text, i);
        if (space > 0 && !quoted) {
            if (!current.empty()) terms.push_back(std::move(current));
            current.clear();
            i += space;
            continue;
        }
        const auto length = std::max<std::size_t>(space, 1);
        current.append(text.substr(i, length));
        i += length;
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

std::expected<std::vector<CanonicalCondition>, std::string> parse_canonical_filter(std::string_view q) {
    static constexpr std::pair<std::string_view, Comparison> operators[] = {
        {">=", Comparison::ge}, {"<=", Comparison::le}, {"!=", Comparison::ne}, {">", Comparison::gt},
        {"<", Comparison::lt},  {"=", Comparison::eq},  {"~", Comparison::contains},
    };
    std::vector<CanonicalCondition> out;
    for (const auto& term : parse_canonical_value(q)) {
        std::size_t best = std::string::npos;
        const std::pair<std::string_view, Comparison>* chosen = nullptr;
        for (const auto& op : operators) {
            const auto at = term.find(op.first);
            if (at == std::string::npos) continue;
            if (!chosen || at < best || (at == best && op.first.size() > chosen->first.size())) {
                best = at;
                chosen = &op;
            }
        }
        if (!chosen) {
            out.push_back({"*", Comparison::contains, std::string(strip_quotes(term))});
            continue;
        }
        const auto field = trim_unicode_space(std::string_view(term).substr(0, best));
        const auto value = trim_unicode_space(std::string_view(term).substr(best + chosen->first.size()));
        if (field.empty() || value.empty() || std::string_view("<>!=~").find(value.front()) != std::string_view::npos)
            return std::unexpected(fmt::format(
                "\"{}\" isn't a condition. Write a field, a comparison and a value: status>=500.", term));
        if (!std::all_of(field.begin(), field.end(), field_character))
            return std::unexpected(fmt::format("\"{}\" isn't a field name.", field));
        out.push_back({std::string(short_field(field)), chosen->second, typed_value(value)});
    }
    return out;
}

std::optional<std::vector<std::string>> canonical_filter_fields(const std::vector<CanonicalCondition>& conditions) {
    std::vector<std::string> out;
    for (const auto& c : conditions) {
        if (c.field == "*") return std::nullopt;
        if (std::ranges::find(out, c.field) == out.end()) out.push_back(c.field);
    }
    return out;
}

bool filter_canonical_line(const JsonMap& line, const std::vector<CanonicalCondition>& conditions) {
    for (const auto& c : conditions) {
        if (!holds(line, c)) return false;
    }
    return true;
}

std::string write_logfmt_line(const JsonMap& line) {
    std::vector<std::pair<std::size_t, const std::pair<const std::string, nlohmann::json>*>> order;
    for (const auto& member : line) order.emplace_back(key_rank(member.first), &member);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [rank, member] : order) {
        if (!out.empty()) out += ' ';
        out += member->first;
        out += '=';
        out += logfmt_value(member->second);
    }
    return out;
}

} // namespace wyvel::monitor
