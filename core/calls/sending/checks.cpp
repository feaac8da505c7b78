#include "core/calls/sending/checks.hpp"

#include "core/base/text/regex.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_value.hpp"
#include "core/codec/jsonpath.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace wyvel::calls {
namespace {

using api::calls::CallCheckOp;
using Op = CallCheckOp;

std::optional<nlohmann::json> json_body(const CheckedAnswer& answer) {
    if (!answer.body) return std::nullopt;
    auto parsed = codec::parse_json(*answer.body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string node_text(const nlohmann::json& node) {
    if (node.is_string()) return node.get<std::string>();
    return node.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<double> number(std::string_view text) {
    auto t = trim_unicode_space(text);
    // from_chars leaves out the plus sign that a written number may carry.
    if (t.starts_with('+')) {
        t.remove_prefix(1);
        if (t.starts_with('-') || t.starts_with('+')) return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool loosely_equal(std::string_view a, std::string_view b) {
    auto x = number(a);
    auto y = number(b);
    if (x && y) return *x == *y;
    return a == b;
}

struct Found {
    std::string text;
    std::optional<nlohmann::json> node;
};

struct Target {
    std::vector<Found> found;
    std::string l1, l2;
    std::optional<std::string> failure;
    bool duration = false;
    bool json = false;
};

std::string whole_ms(double d) {
    if (d == std::floor(d)) {
        if (d < 0) return "0 ms";
        if (d >= 18446744073709551615.0) return fmt::format("{} ms", std::numeric_limits<std::uint64_t>::max());
        return fmt::format("{} ms", static_cast<std::uint64_t>(d));
    }
    return fmt::format("{} ms", d);
}

Target read_target(const api::calls::CheckTarget& target, const CheckedAnswer& answer,
                   const std::optional<nlohmann::json>& body) {
    Target out;
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, api::calls::StatusTarget>) {
                out.l1 = "Status";
                out.l2 = "status";
                out.found.push_back({std::to_string(answer.status), std::nullopt});
            } else if constexpr (std::is_same_v<T, api::calls::HeaderTarget>) {
                out.l1 = out.l2 = t.name;
                const auto wanted = trim_unicode_space(t.name);
                for (const auto& [name, value] : answer.headers) {
                    if (iequals(name, wanted)) out.found.push_back({value, std::nullopt});
                }
                if (out.found.empty()) out.failure = t.name + " isn't there";
            } else if constexpr (std::is_same_v<T, api::calls::JsonTarget>) {
                out.l1 = out.l2 = t.path;
                out.json = true;
                if (!body) {
                    out.failure = "The response isn't JSON";
                    return;
                }
                auto path = codec::JsonPath::compile(t.path);
                if (!path) {
                    out.failure = t.path + " isn't a JSONPath. Write one like $.data.id, then send again.";
                    return;
                }
                auto values = path->values(*body);
                if (values) {
                    for (auto& value : *values) out.found.push_back({node_text(value), std::move(value)});
                }
                if (out.found.empty()) out.failure = t.path + " isn't there";
            } else if constexpr (std::is_same_v<T, api::calls::DurationTarget>) {
                out.duration = true;
                out.found.push_back({std::to_string(answer.took_ms), std::nullopt});
            } else {
                out.l1 = "The body";
                out.l2 = "the body";
                if (!answer.body || answer.body->empty()) out.failure = "The response has no body";
                else out.found.push_back({*answer.body, std::nullopt});
            }
        },
        target);
    return out;
}

CheckResult duration_check(Op op, const std::string& expected, std::uint64_t took) {
    CheckResult r;
    const auto t = std::to_string(took);
    r.got = t + " ms";
    if (op == Op::contains || op == Op::matches) {
        r.message = "A duration can be checked with is, is not, under or over";
        return r;
    }
    if (op == Op::exists) {
        r.passed = true;
        r.message = "Took " + t + " ms";
        return r;
    }
    std::string_view text = trim_unicode_space(expected);
    double unit = 1;
    if (text.ends_with("ms")) text.remove_suffix(2);
    else if (text.ends_with("s")) {
        text.remove_suffix(1);
        unit = 1000;
    }
    auto n = number(text);
    if (!n) {
        r.message = message_text(expected) + " isn't a duration. Write one like 500 ms or 2 s.";
        return r;
    }
    const double d = *n * unit;
    const auto x = whole_ms(d);
    const double tt = static_cast<double>(took);
    switch (op) {
    case Op::is:
        r.passed = tt == d;
        r.message = r.passed ? "Took " + t + " ms" : "Expected it to take " + x + ", took " + t + " ms";
        break;
    case Op::is_not:
        r.passed = tt != d;
        r.message = r.passed ? "Took " + t + " ms, not " + x : "Expected it not to take " + x;
        break;
    case Op::under:
        r.passed = tt < d;
        r.message = "Took " + t + " ms, " + (tt < d ? "under " : tt > d ? "over " : "not under ") + x;
        break;
    case Op::over:
        r.passed = tt > d;
        r.message = "Took " + t + " ms, " + (tt > d ? "over " : tt < d ? "under " : "not over ") + x;
        break;
    default:
        break;
    }
    return r;
}

CheckResult evaluate(const Check& check, const std::string& expected, const CheckedAnswer& answer,
                     const std::optional<nlohmann::json>& body) {
    auto target = read_target(check.target, answer, body);
    if (target.duration) return duration_check(check.op, expected, answer.took_ms);
    CheckResult r;
    if (target.failure) {
        r.message = *target.failure;
        return r;
    }
    const auto& first = target.found.front().text;
    const bool is_body = std::holds_alternative<api::calls::BodyTarget>(check.target);
    r.got = is_body ? first_scalars(first, 1000) : first;
    const auto g = message_text(first);
    const auto e = message_text(expected);
    switch (check.op) {
    case Op::is:
        r.passed = loosely_equal(first, expected);
        r.message = r.passed ? target.l1 + " is " + g : "Expected " + target.l2 + " to be " + e + ", got " + g;
        break;
    case Op::is_not:
        r.passed = !loosely_equal(first, expected);
        r.message = r.passed ? target.l1 + " isn't " + e : "Expected " + target.l2 + " not to be " + e;
        break;
    case Op::contains: {
        if (target.json && target.found.size() >= 2) {
            for (const auto& f : target.found) r.passed = r.passed || loosely_equal(f.text, expected);
        } else {
            for (const auto& f : target.found) {
                if (f.node && f.node->is_array()) {
                    for (const auto& element : *f.node) r.passed = r.passed || loosely_equal(node_text(element), expected);
                } else {
                    r.passed = r.passed || f.text.find(expected) != std::string::npos;
                }
            }
        }
        r.message = r.passed ? target.l1 + " contains " + e : "Expected " + target.l2 + " to contain " + e;
        break;
    }
    case Op::exists:
        r.passed = true;
        r.message = target.l1 + " is there";
        break;
    case Op::matches: {
        auto pattern = Regex::compile(expected);
        if (!pattern) {
            r.message = e + " isn't a regular expression. Fix the pattern, then send again.";
            break;
        }
        r.passed = pattern->found_in(first);
        r.message = r.passed ? target.l1 + " matches " + e : "Expected " + target.l2 + " to match " + e + ", got " + g;
        break;
    }
    case Op::under:
    case Op::over: {
        const std::string word = check.op == Op::under ? "under" : "over";
        auto want = number(expected);
        if (!want) {
            r.message = e + " isn't a number. Write one to compare " + target.l2 + " with.";
            break;
        }
        auto have = number(first);
        if (!have) {
            r.message = "Expected " + target.l2 + " to be a number, got " + g;
            break;
        }
        r.passed = check.op == Op::under ? *have < *want : *have > *want;
        r.message = r.passed ? target.l1 + " is " + g + ", " + word + " " + e
                             : "Expected " + target.l2 + " to be " + word + " " + e + ", got " + g;
        break;
    }
    }
    return r;
}

} // namespace

std::vector<CheckResult> run_checks(const std::vector<Check>& checks, const VarContext& vars,
                                    const CheckedAnswer& answer) {
    std::vector<CheckResult> out;
    const auto body = json_body(answer);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const auto& check = checks[i];
        if (!check.enabled) continue;
        auto expected = substitute_call_vars(check.value, vars);
        CheckResult result;
        if (!expected) result.message = expected.error().message();
        else result = evaluate(check, *expected, answer, body);
        result.index = i;
        out.push_back(std::move(result));
    }
    return out;
}

HeaderPairs run_captures(const std::vector<Capture>& captures, const CheckedAnswer& answer) {
    HeaderPairs out;
    const auto body = json_body(answer);
    for (const auto& capture : captures) {
        if (!capture.enabled) continue;
        std::optional<std::string> value;
        std::visit(
            [&](const auto& from) {
                using F = std::decay_t<decltype(from)>;
                if constexpr (std::is_same_v<F, api::calls::JsonCapture>) {
                    if (!body) return;
                    auto path = codec::JsonPath::compile(from.path);
                    if (!path) return;
                    auto values = path->values(*body);
                    if (values && !values->empty()) value = node_text(values->front());
                } else if constexpr (std::is_same_v<F, api::calls::HeaderCapture>) {
                    const auto wanted = trim_unicode_space(from.name);
                    for (const auto& [name, v] : answer.headers) {
                        if (iequals(name, wanted)) {
                            value = v;
                            break;
                        }
                    }
                } else {
                    const auto wanted = trim_unicode_space(from.name);
                    for (const auto& [name, v] : answer.headers) {
                        if (!iequals(name, "set-cookie")) continue;
                        std::string_view pair = std::string_view(v).substr(0, v.find(';'));
                        const auto eq = pair.find('=');
                        if (eq == std::string_view::npos) continue;
                        if (trim_unicode_space(pair.substr(0, eq)) == wanted) {
                            value = std::string(trim_unicode_space(pair.substr(eq + 1)));
                        }
                    }
                }
            },
            capture.from);
        if (value) out.emplace_back(capture.into, std::move(*value));
    }
    return out;
}

} // namespace wyvel::calls
