#include "core/project/version_constraint.hpp"

#include <charconv>
#include <limits>

namespace wyvel::project {
namespace {

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
// A line stands for every patch release of it.
constexpr std::uint64_t newest_patch = 999;

std::uint64_t plus_one(std::uint64_t n) { return n == top ? top : n + 1; }

std::optional<std::uint64_t> number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return out;
}

// Drops a stability flag ("@dev"), a pre-release suffix ("-RC1") and one leading "v".
std::string_view clean(std::string_view text) {
    text = text.substr(0, text.find('@'));
    text = text.substr(0, text.find('-'));
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    return text;
}

Result<VersionTriple> cleaned_version(std::string_view text) {
    if (auto version = parse_version(clean(text))) return *version;
    return fail("not a version: " + std::string(text));
}

VersionTriple triple(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    return {major, minor, patch, 3};
}

bool holds(const Comparator& c, const VersionTriple& v) {
    switch (c.op) {
    case CompareOp::at_least: return v >= c.version;
    case CompareOp::greater: return v > c.version;
    case CompareOp::at_most: return v <= c.version;
    case CompareOp::less: return v < c.version;
    case CompareOp::equal: return v == c.version;
    case CompareOp::not_equal: return v != c.version;
    }
    return false;
}

bool is_wildcard_end(std::string_view token) {
    return token.ends_with(".*") || token.ends_with(".x") || token.ends_with(".X");
}

Status add_token(std::string_view token, std::vector<Comparator>& out) {
    struct Prefix {
        std::string_view text;
        CompareOp op;
    };
    // Two-character operators first.
    static constexpr Prefix prefixes[] = {
        {">=", CompareOp::at_least}, {"<=", CompareOp::at_most}, {"!=", CompareOp::not_equal},
        {"<>", CompareOp::not_equal}, {"==", CompareOp::equal},   {"<", CompareOp::less},
        {">", CompareOp::greater},    {"=", CompareOp::equal},
    };
    for (const auto& prefix : prefixes) {
        if (!token.starts_with(prefix.text)) continue;
        auto version = cleaned_version(token.substr(prefix.text.size()));
        if (!version) return std::unexpected(version.error());
        out.push_back({prefix.op, *version});
        return {};
    }
    if (token.starts_with('^')) {
        auto v = cleaned_version(token.substr(1));
        if (!v) return std::unexpected(v.error());
        VersionTriple below;
        if (v->major != 0 || v->parts == 1) {
            below = triple(plus_one(v->major), 0, 0);
        } else if (v->minor != 0 || v->parts == 2) {
            below = triple(0, plus_one(v->minor), 0);
        } else {
            below = triple(0, 0, plus_one(v->patch));
        }
        out.push_back({CompareOp::at_least, *v});
        out.push_back({CompareOp::less, below});
        return {};
    }
    if (token.starts_with('~')) {
        auto v = cleaned_version(token.substr(1));
        if (!v) return std::unexpected(v.error());
        out.push_back({CompareOp::at_least, *v});
        out.push_back({CompareOp::less, v->parts == 3 ? triple(v->major, plus_one(v->minor), 0)
                                                      : triple(plus_one(v->major), 0, 0)});
        return {};
    }
    if (token == "*" || token == "x" || token == "X") return {};
    if (is_wildcard_end(token)) {
        auto v = cleaned_version(token.substr(0, token.size() - 2));
        if (!v) return std::unexpected(v.error());
        if (v->parts == 3) return fail("a wildcard after three parts: " + std::string(token));
        if (v->parts == 1) {
            out.push_back({CompareOp::at_least, triple(v->major, 0, 0)});
            out.push_back({CompareOp::less, triple(plus_one(v->major), 0, 0)});
        } else {
            out.push_back({CompareOp::at_least, triple(v->major, v->minor, 0)});
            out.push_back({CompareOp::less, triple(v->major, plus_one(v->minor), 0)});
        }
        return {};
    }
    auto version = cleaned_version(token);
    if (!version) return std::unexpected(version.error());
    out.push_back({CompareOp::equal, *version});
    return {};
}

} // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        if (parts.size() > 4) return std::nullopt;
    }
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t numbers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto value = number(parts[i]);
        if (!value) return std::nullopt;
        if (i < 3) numbers[i] = *value;
    }
    return VersionTriple{numbers[0], numbers[1], numbers[2], static_cast<int>(std::min<std::size_t>(parts.size(), 3))};
}

Result<std::vector<Comparator>> parse_constraint_alternative(std::string_view text) {
    std::vector<std::string> tokens;
    std::string held;  // operator characters waiting for their version
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of(" \t,", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view token = text.substr(pos, end - pos);
        pos = end + 1;
        if (token.empty()) continue;
        if (token.find_first_not_of("<>=!^~") == std::string_view::npos) {
            held += token;
            continue;
        }
        tokens.push_back(held + std::string(token));
        held.clear();
    }
    if (!held.empty()) return fail("an operator without a version: " + held);
    if (tokens.empty()) return fail("an empty constraint");

    std::vector<Comparator> out;
    if (tokens.size() == 3 && tokens[1] == "-") {
        auto low = cleaned_version(tokens[0]);
        if (!low) return std::unexpected(low.error());
        auto high = cleaned_version(tokens[2]);
        if (!high) return std::unexpected(high.error());
        out.push_back({CompareOp::at_least, *low});
        if (high->parts == 1) {
            out.push_back({CompareOp::less, triple(plus_one(high->major), 0, 0)});
        } else if (high->parts == 2) {
            out.push_back({CompareOp::less, triple(high->major, plus_one(high->minor), 0)});
        } else {
            out.push_back({CompareOp::at_most, *high});
        }
        return out;
    }
    for (const auto& token : tokens) {
        if (auto added = add_token(token, out); !added) return std::unexpected(added.error());
    }
    return out;
}

ConstraintAnswer php_constraint_matches(std::string_view constraint, std::string_view version) {
    std::vector<std::vector<Comparator>> alternatives;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = constraint.find("||", start);
        auto piece = constraint.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        auto parsed = parse_constraint_alternative(piece);
        if (!parsed) return ConstraintAnswer::undecided;
        alternatives.push_back(std::move(*parsed));
        if (bar == std::string_view::npos) break;
        start = bar + 2;
    }
    auto line = parse_version(version);
    if (!line || line->parts != 2) return ConstraintAnswer::undecided;
    const VersionTriple candidate = triple(line->major, line->minor, newest_patch);
    for (const auto& comparators : alternatives) {
        bool all = true;
        for (const auto& c : comparators) all = all && holds(c, candidate);
        if (all) return ConstraintAnswer::yes;
    }
    return ConstraintAnswer::no;
}

} // namespace wyvel::project
