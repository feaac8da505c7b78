#include "core/monitor/canonical_lines.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/monitor/canonical_filter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace wyvel::monitor {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

nlohmann::json logfmt_typed(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (all_digits(digits)) {
        std::int64_t n = 0;
        const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(begin, text.data() + text.size(), n);
        if (ec == std::errc{} && end == text.data() + text.size()) return n;
    }
    if (!text.empty()) {
        const std::string copy(text);
        char* end = nullptr;
        const double v = std::strtod(copy.c_str(), &end);
        if (end == copy.c_str() + copy.size()) {
            if (!std::isfinite(v)) return nullptr;
            return v;
        }
    }
    return std::string(text);
}

std::optional<std::uint64_t> request_id_in(const JsonMap& raw) {
    for (std::string_view name : {"request_id", "wyvel_request", "x-wyvel-request", "requestId"}) {
        auto it = raw.find(std::string(name));
        if (it == raw.end()) continue;
        const auto& v = it->second;
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (!v.is_string()) continue;
        std::string_view text = v.get_ref<const std::string&>();
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (!all_digits(text)) continue;
        std::uint64_t id = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (ec == std::errc{} && end == text.data() + text.size()) return id;
    }
    return std::nullopt;
}

std::optional<JsonMap> json_line(std::string_view text) {
    auto doc = codec::parse_json(text).value_or(nlohmann::json::value_t::discarded);
    if (doc.is_discarded() || !doc.is_object() || doc.empty()) return std::nullopt;
    bool marked = false;
    if (auto c = doc.find("canonical"); c != doc.end()) marked = *c == true || *c == "true";
    if (!marked) {
        for (const auto& [name, value] : doc.items()) marked = marked || value == "canonical-log-line";
    }
    if (!marked) marked = doc.contains("canonical-log-line");
    if (!marked) return std::nullopt;
    JsonMap raw;
    for (auto& [name, value] : doc.items()) raw[name] = value;
    return raw;
}

std::optional<JsonMap> logfmt_line(std::string_view text) {
    if (text.find("canonical-log-line") == std::string_view::npos && text.find("canonical=true") == std::string_view::npos)
        return std::nullopt;
    JsonMap raw;
    for (const auto& field : parse_canonical_value(text)) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) continue;
        std::string_view value = std::string_view(field).substr(eq + 1);
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        raw[field.substr(0, eq)] = logfmt_typed(value);
    }
    return raw;
}

} // namespace

bool is_reserved_log_member(std::string_view name) {
    for (std::string_view reserved : {"ts", "msg", "time", "level", "message", "canonical", "canonical-log-line"}) {
        if (name == reserved) return true;
    }
    return false;
}

JsonMap app_fields(const JsonMap& line) {
    JsonMap out;
    for (const auto& [name, value] : line) {
        if (is_reserved_log_member(name)) continue;
        out[name.size() > 3 && name.starts_with("app.") ? name : "app." + name] = value;
    }
    return out;
}

std::optional<CanonicalLine> parse_canonical_line(std::string_view text) {
    text = trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    auto raw = text.front() == '{' ? json_line(text) : logfmt_line(text);
    if (!raw) return std::nullopt;
    return CanonicalLine{request_id_in(*raw), app_fields(*raw)};
}

} // namespace wyvel::monitor
