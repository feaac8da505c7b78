#include "core/monitor/canonical_filter.hpp"

#include "core/monitor/analysis.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace wyvel::monitor {
namespace {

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

std::vector<std::string> terms_of(std::string_view q) {
    std::vector<std::string> terms;
    std::string current;
    bool quoted = false;
    for (char c : q) {
        if (c == '"') {
            quoted = !quoted;
            current += c;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (!current.empty()) terms.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

nlohmann::json value_of(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    std::int64_t whole = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (ec == std::errc{} && end == text.data() + text.size()) return whole;
    if (auto f = read_float(text); f && std::isfinite(*f)) return *f;
    return text;
}

} // namespace

std::vector<CanonicalCondition> parse_canonical_filter(std::string_view q) {
    static constexpr std::pair<std::string_view, Comparison> operators[] = {
        {">=", Comparison::ge}, {"<=", Comparison::le}, {"!=", Comparison::ne}, {"=", Comparison::eq},
        {">", Comparison::gt},  {"<", Comparison::lt},  {"~", Comparison::contains},
    };
    std::vector<CanonicalCondition> out;
    for (auto& term : terms_of(q)) {
        std::size_t best = std::string::npos;
        const std::pair<std::string_view, Comparison>* chosen = nullptr;
        for (const auto& op : operators) {
            const auto at = term.find(op.first);
            if (at != std::string::npos && at > 0 && (at < best || (at == best && op.first.size() > chosen->first.size()))) {
                best = at;
                chosen = &op;
            }
        }
        if (!chosen) {
            out.push_back({"*", Comparison::contains, value_of(term)});
            continue;
        }
        out.push_back({term.substr(0, best), chosen->second, value_of(term.substr(best + chosen->first.size()))});
    }
    return out;
}

bool filter_canonical_line(const JsonMap& line, const std::vector<CanonicalCondition>& conditions) {
    for (const auto& c : conditions) {
        if (!holds(line, c)) return false;
    }
    return true;
}

} // namespace wyvel::monitor
