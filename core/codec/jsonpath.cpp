#include "core/codec/jsonpath.hpp"

#include "core/base/text/regex.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

namespace wyvel::codec {

using nlohmann::json;

namespace {

// Integers a query may name: the interoperable range of JSON numbers.
constexpr std::int64_t max_int = (std::int64_t{1} << 53) - 1;
// Nested brackets, parentheses and function calls; deeper text is refused, not recursed into.
constexpr int max_nesting = 64;

enum class Type : std::uint8_t { value, logical, nodes };
enum class Function : std::uint8_t { length, count, match, search, value };

struct FunctionRow {
    std::string_view name;
    Function function;
    std::vector<Type> parameters;
    Type result;
};

const std::vector<FunctionRow>& functions() {
    static const std::vector<FunctionRow> rows = {
        {"length", Function::length, {Type::value}, Type::value},
        {"count", Function::count, {Type::nodes}, Type::value},
        {"match", Function::match, {Type::value, Type::value}, Type::logical},
        {"search", Function::search, {Type::value, Type::value}, Type::logical},
        {"value", Function::value, {Type::nodes}, Type::value},
    };
    return rows;
}

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Selector {
    enum class Kind : std::uint8_t { name, wildcard, index, slice, filter };
    Kind kind = Kind::name;
    std::string name;
    std::int64_t index = 0;
    std::optional<std::int64_t> start, end;
    std::int64_t step = 1;
    ExprPtr filter;
};

struct Segment {
    bool descendant = false;
    std::vector<Selector> selectors;
};

struct Path {
    bool relative = false;  // from @ rather than $
    std::vector<Segment> segments;

    bool singular() const {
        for (const auto& segment : segments)
            if (segment.descendant || segment.selectors.size() != 1 ||
                (segment.selectors[0].kind != Selector::Kind::name && segment.selectors[0].kind != Selector::Kind::index))
                return false;
        return true;
    }
};

enum class Op : std::uint8_t { eq, ne, lt, le, gt, ge };

struct Expr {
    enum class Kind : std::uint8_t { logical_or, logical_and, logical_not, compare, literal, query, call };
    Kind kind = Kind::literal;
    Op op = Op::eq;
    std::vector<ExprPtr> operands;  // or, and, not, compare, call arguments
    json literal;
    Path query;
    const FunctionRow* function = nullptr;
    std::optional<Regex> regex;  // a literal pattern, compiled once

    Type type() const {
        switch (kind) {
        case Kind::literal: return Type::value;
        case Kind::query: return query.singular() ? Type::value : Type::nodes;
        case Kind::call: return function->result;
        default: return Type::logical;
        }
    }
};

// RFC 9485 I-Regexp in PCRE2's words: "." leaves out both line ends, "^" and "$" anchor at the
// text's ends, and only the escapes the RFC names are taken. None for a pattern it refuses.
std::optional<std::string> iregexp_to_pcre(std::string_view pattern, bool whole) {
    std::string out = whole ? "\\A(?:" : "";
    int depth = 0;
    bool in_class = false;
    bool can_quantify = false;
    std::size_t class_start = 0;
    auto escape = [&](std::size_t& i) -> bool {
        if (i + 1 >= pattern.size()) return false;
        const char e = pattern[++i];
        if (std::string_view("()*+-.?[\\]^{|}nrt").find(e) != std::string_view::npos) {
            out += '\\';
            out += e;
            return true;
        }
        if (e != 'p' && e != 'P') return false;
        if (i + 1 >= pattern.size() || pattern[i + 1] != '{') return false;
        const auto close = pattern.find('}', i + 2);
        if (close == std::string_view::npos) return false;
        static const std::string_view categories[] = {
            "L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc", "Me", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd",
            "Ps", "Pe", "Pi", "Pf", "Po", "Z",  "Zs", "Zl", "Zp", "S",  "Sm", "Sc", "Sk", "So", "C",  "Cc", "Cf",
            "Co", "Cn"};
        const auto name = pattern.substr(i + 2, close - i - 2);
        if (std::find(std::begin(categories), std::end(categories), name) == std::end(categories)) return false;
        out += fmt::format("\\{}{{{}}}", e, name);
        i = close;
        return true;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (in_class) {
            if (c == ']' && i > class_start) {
                out += ']';
                in_class = false;
                can_quantify = true;
            } else if (c == '\\') {
                if (!escape(i)) return std::nullopt;
            } else if (c == '[') {
                return std::nullopt;
            } else {
                // "-" only first, last, or between two characters; PCRE reads those alike.
                if (c == '^' || c == '&' || c == '~') out += '\\';
                out += c;
            }
            continue;
        }
        switch (c) {
        case '(':
            if (++depth > max_nesting) return std::nullopt;
            out += "(?:";
            can_quantify = false;
            break;
        case ')':
            if (depth-- == 0) return std::nullopt;
            out += ')';
            can_quantify = true;
            break;
        case '|':
            out += '|';
            can_quantify = false;
            break;
        case '*':
        case '+':
        case '?':
            if (!can_quantify) return std::nullopt;
            out += c;
            can_quantify = false;
            break;
        case '{': {
            if (!can_quantify) return std::nullopt;
            const auto close = pattern.find('}', i);
            if (close == std::string_view::npos) return std::nullopt;
            const auto body = pattern.substr(i + 1, close - i - 1);
            const auto comma = body.find(',');
            auto number = [](std::string_view digits) {
                return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
            };
            if (!number(body.substr(0, comma))) return std::nullopt;
            if (comma != std::string_view::npos && comma + 1 < body.size() && !number(body.substr(comma + 1)))
                return std::nullopt;
            out += pattern.substr(i, close - i + 1);
            i = close;
            can_quantify = false;
            break;
        }
        case '}':
        case ']': return std::nullopt;
        case '[':
            in_class = true;
            out += '[';
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
                out += '^';
                ++i;
            }
            class_start = i + 1;
            break;
        case '.':
            out += "[^\\n\\r]";
            can_quantify = true;
            break;
        case '\\':
            if (!escape(i)) return std::nullopt;
            can_quantify = true;
            break;
        case '^':
        case '$':
            // Anchors, as the compliance suite reads them (redundant in match()).
            out += c == '^' ? "\\A" : "\\z";
            can_quantify = false;
            break;
        default:
            out += c;
            can_quantify = true;
            break;
        }
    }
    if (in_class || depth != 0) return std::nullopt;
    if (whole) out += ")\\z";
    return out;
}

std::optional<Regex> compile_iregexp(std::string_view pattern, bool whole) {
    auto translated = iregexp_to_pcre(pattern, whole);
    if (!translated) return std::nullopt;
    auto compiled = Regex::compile(*translated);
    if (!compiled) return std::nullopt;
    return std::move(*compiled);
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Path> query() {
        Path path;
        if (!eat('$')) return error("a query starts with $");
        if (!segments(path)) return failure();
        if (pos_ != text_.size()) return error("unexpected text");
        return path;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
    std::string message_;
    std::size_t error_at_ = 0;

    int peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }
    bool eat(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++pos_;
        return true;
    }
    bool eat(std::string_view word) {
        if (text_.substr(pos_).starts_with(word)) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    void blanks() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
    }
    bool fail(std::string message) {
        if (message_.empty()) {
            message_ = std::move(message);
            error_at_ = pos_;
        }
        return false;
    }
    std::unexpected<Error> failure() const {
        return wyvel::fail(fmt::format("invalid JSONPath at {}: {}", error_at_, message_));
    }
    std::unexpected<Error> error(std::string message) {
        fail(std::move(message));
        return failure();
    }

    struct Nest {
        int& depth;
        explicit Nest(int& d) : depth(++d) {}
        ~Nest() { --depth; }
        bool too_deep() const { return depth > max_nesting; }
    };

    static bool name_first(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
    static bool digit(int c) { return c >= '0' && c <= '9'; }

    bool segments(Path& path) {
        for (;;) {
            const auto before = pos_;
            blanks();
            if (peek() == '[' || peek() == '.') {
                if (!segment(path)) return false;
            } else {
                pos_ = before;
                return true;
            }
        }
    }

    bool segment(Path& path) {
        Segment segment;
        if (eat("..")) {
            segment.descendant = true;
            if (peek() == '[') {
                if (!bracketed(segment)) return false;
            } else if (!dot_selector(segment)) {
                return false;
            }
        } else if (eat('.')) {
            if (!dot_selector(segment)) return false;
        } else if (!bracketed(segment)) {
            return false;
        }
        path.segments.push_back(std::move(segment));
        return true;
    }

    bool dot_selector(Segment& segment) {
        Selector selector;
        if (eat('*')) {
            selector.kind = Selector::Kind::wildcard;
        } else if (name_first(peek())) {
            const auto start = pos_;
            while (name_first(peek()) || digit(peek())) ++pos_;
            selector.name = std::string(text_.substr(start, pos_ - start));
        } else {
            return fail("a name or * is due after the dot");
        }
        segment.selectors.push_back(std::move(selector));
        return true;
    }

    bool bracketed(Segment& segment) {
        Nest nest(nesting_);
        if (nest.too_deep()) return fail("the query nests too deep");
        if (!eat('[')) return fail("[ is due");
        for (;;) {
            blanks();
            Selector selector;
            if (!one_selector(selector)) return false;
            segment.selectors.push_back(std::move(selector));
            blanks();
            if (eat(']')) return true;
            if (!eat(',')) return fail(", or ] is due");
        }
    }

    bool one_selector(Selector& selector) {
        const int c = peek();
        if (c == '\'' || c == '"') return string_literal(selector.name);
        if (eat('*')) {
            selector.kind = Selector::Kind::wildcard;
            return true;
        }
        if (eat('?')) {
            selector.kind = Selector::Kind::filter;
            blanks();
            auto expr = logical(false);
            if (!expr) return false;
            selector.filter = std::move(expr);
            return true;
        }
        if (c == '-' || digit(c) || c == ':') return index_or_slice(selector);
        return fail("a selector is due");
    }

    bool integer(std::int64_t& out) {
        const auto start = pos_;
        eat('-');
        if (!digit(peek())) return fail("a number is due");
        if (peek() == '0' && (pos_ > start || digit(peek(1)))) return fail("a number can't start with 0 here");
        const auto digits_start = pos_;
        while (digit(peek())) ++pos_;
        if (pos_ - digits_start > 16) return fail("the number is out of range");
        std::from_chars(text_.data() + start, text_.data() + pos_, out);
        if (out > max_int || out < -max_int) return fail("the number is out of range");
        return true;
    }

    bool index_or_slice(Selector& selector) {
        std::optional<std::int64_t> first;
        if (peek() != ':') {
            std::int64_t value = 0;
            if (!integer(value)) return false;
            first = value;
            const auto before = pos_;
            blanks();
            if (peek() != ':') {
                pos_ = before;
                selector.kind = Selector::Kind::index;
                selector.index = value;
                return true;
            }
        }
        selector.kind = Selector::Kind::slice;
        selector.start = first;
        eat(':');
        blanks();
        if (peek() == '-' || digit(peek())) {
            std::int64_t value = 0;
            if (!integer(value)) return false;
            selector.end = value;
            blanks();
        }
        if (eat(':')) {
            blanks();
            if (peek() == '-' || digit(peek())) {
                if (!integer(selector.step)) return false;
            }
        }
        return true;
    }

    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            int v = 0;
            if (digit(c)) v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return fail("four hex digits are due after \\u");
            out = out * 16 + static_cast<std::uint32_t>(v);
            ++pos_;
        }
        return true;
    }

    bool string_literal(std::string& out) {
        const char quote = static_cast<char>(peek());
        ++pos_;
        for (;;) {
            const int c = peek();
            if (c == -1) return fail("the string has no end");
            ++pos_;
            if (c == quote) return true;
            if (c < 0x20) return fail("a control character must be escaped");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const int e = peek();
            ++pos_;
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '/': out += '/'; break;
            case '\\': out += '\\'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xdc00 && code <= 0xdfff) return fail("a lone low surrogate");
                if (code >= 0xd800 && code <= 0xdbff) {
                    std::uint32_t low = 0;
                    if (!eat("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff)
                        return fail("a high surrogate without its low half");
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, static_cast<char32_t>(code));
                break;
            }
            default:
                if (e == quote) {
                    out += quote;
                    break;
                }
                return fail("an unknown escape");
            }
        }
    }

    // A filter's expression; `operand` allows a bare literal, query or call (a function's argument).
    ExprPtr logical(bool operand) {
        Nest nest(nesting_);
        if (nest.too_deep()) {
            fail("the query nests too deep");
            return nullptr;
        }
        return joined(operand, true);
    }

    // Terms joined by "||" (of terms joined by "&&"), or by "&&" (of basic expressions). Joined
    // terms must each be true or false; a lone one may be an argument's value.
    ExprPtr joined(bool operand, bool disjunction) {
        auto term = [&](bool lone) { return disjunction ? joined(lone, false) : basic(lone); };
        auto first = term(operand);
        if (!first) return nullptr;
        std::vector<ExprPtr> terms{first};
        for (;;) {
            const auto before = pos_;
            blanks();
            if (!eat(disjunction ? "||" : "&&")) {
                pos_ = before;
                break;
            }
            blanks();
            auto next = term(false);
            if (!next) return nullptr;
            terms.push_back(std::move(next));
        }
        if (terms.size() == 1) return first;
        for (const auto& t : terms)
            if (!testable(*t)) return nullptr;
        auto out = std::make_shared<Expr>();
        out->kind = disjunction ? Expr::Kind::logical_or : Expr::Kind::logical_and;
        out->operands = std::move(terms);
        return out;
    }

    // Whether an expression may stand where true or false is due.
    bool testable(const Expr& expr) {
        if (expr.kind == Expr::Kind::literal) return fail("a literal can't stand alone in a filter");
        if (expr.kind == Expr::Kind::call && expr.function->result == Type::value)
            return fail(fmt::format("{}() gives a value, which must be compared", expr.function->name));
        return true;
    }

    ExprPtr basic(bool operand) {
        if (eat('!')) {
            blanks();
            ExprPtr inner;
            if (peek() == '(') {
                inner = parenthesised();
            } else {
                inner = primary();
                if (inner && inner->kind == Expr::Kind::literal) {
                    fail("! can't negate a literal");
                    return nullptr;
                }
            }
            if (!inner || !testable(*inner)) return nullptr;
            auto out = std::make_shared<Expr>();
            out->kind = Expr::Kind::logical_not;
            out->operands.push_back(std::move(inner));
            return out;
        }
        if (peek() == '(') return parenthesised();
        auto left = primary();
        if (!left) return nullptr;
        const auto before = pos_;
        blanks();
        static const std::pair<std::string_view, Op> ops[] = {{"==", Op::eq}, {"!=", Op::ne}, {"<=", Op::le},
                                                              {">=", Op::ge}, {"<", Op::lt},  {">", Op::gt}};
        for (const auto& [text, op] : ops) {
            if (!eat(text)) continue;
            blanks();
            auto right = primary();
            if (!right || !comparable(*left) || !comparable(*right)) return nullptr;
            auto out = std::make_shared<Expr>();
            out->kind = Expr::Kind::compare;
            out->op = op;
            out->operands = {std::move(left), std::move(right)};
            return out;
        }
        pos_ = before;
        if (!operand && !testable(*left)) return nullptr;
        return left;
    }

    bool comparable(const Expr& expr) {
        if (expr.type() == Type::value) return true;
        if (expr.kind == Expr::Kind::query) return fail("only a query for at most one node can be compared");
        return fail(fmt::format("{}() gives true or false, which can't be compared", expr.function->name));
    }

    ExprPtr parenthesised() {
        eat('(');
        blanks();
        auto inner = logical(false);
        if (!inner) return nullptr;
        blanks();
        if (!eat(')')) {
            fail(") is due");
            return nullptr;
        }
        return inner;
    }

    // A literal, a query or a function call.
    ExprPtr primary() {
        auto out = std::make_shared<Expr>();
        const int c = peek();
        if (c == '@' || c == '$') {
            ++pos_;
            out->kind = Expr::Kind::query;
            out->query.relative = c == '@';
            if (!segments(out->query)) return nullptr;
            return out;
        }
        if (c == '\'' || c == '"') {
            std::string text;
            if (!string_literal(text)) return nullptr;
            out->literal = std::move(text);
            return out;
        }
        if (c == '-' || digit(c)) return number(out) ? out : nullptr;
        for (const auto& [word, value] : {std::pair<std::string_view, json>{"true", true}, {"false", false}, {"null", nullptr}}) {
            if (text_.substr(pos_).starts_with(word) && !name_first(peek(word.size())) && !digit(peek(word.size()))) {
                pos_ += word.size();
                out->literal = value;
                return out;
            }
        }
        if (c >= 'a' && c <= 'z') return call(out) ? out : nullptr;
        fail("a query, literal or function is due");
        return nullptr;
    }

    bool number(const std::shared_ptr<Expr>& out) {
        const auto start = pos_;
        eat('-');
        if (!digit(peek())) return fail("a number is due");
        if (peek() == '0' && digit(peek(1))) return fail("a number can't start with 0");
        while (digit(peek())) ++pos_;
        bool integral = true;
        if (eat('.')) {
            integral = false;
            if (!digit(peek())) return fail("digits are due after the point");
            while (digit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit(peek())) return fail("digits are due in the exponent");
            while (digit(peek())) ++pos_;
        }
        const auto text = text_.substr(start, pos_ - start);
        std::int64_t whole = 0;
        if (integral && text != "-0") {
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
            if (ec == std::errc{} && end == text.data() + text.size()) {
                out->literal = whole;
                return true;
            }
        }
        out->literal = std::strtod(std::string(text).c_str(), nullptr);
        return true;
    }

    bool call(const std::shared_ptr<Expr>& out) {
        const auto start = pos_;
        while ((peek() >= 'a' && peek() <= 'z') || peek() == '_' || digit(peek())) ++pos_;
        const auto name = text_.substr(start, pos_ - start);
        if (!eat('(')) return fail("( is due after a function's name");
        const auto& rows = functions();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const FunctionRow& r) { return r.name == name; });
        if (row == rows.end()) return fail(fmt::format("no function {}()", name));
        Nest nest(nesting_);
        if (nest.too_deep()) return fail("the query nests too deep");
        out->kind = Expr::Kind::call;
        out->function = &*row;
        blanks();
        if (!eat(')')) {
            for (;;) {
                blanks();
                auto argument = logical(true);
                if (!argument) return false;
                out->operands.push_back(std::move(argument));
                blanks();
                if (eat(')')) break;
                if (!eat(',')) return fail(", or ) is due");
            }
        }
        if (out->operands.size() != row->parameters.size())
            return fail(fmt::format("{}() takes {} arguments", name, row->parameters.size()));
        for (std::size_t i = 0; i < out->operands.size(); ++i) {
            const Expr& argument = *out->operands[i];
            const Type type = argument.type();
            bool fits = false;
            switch (row->parameters[i]) {
            case Type::value: fits = type == Type::value; break;
            case Type::nodes: fits = argument.kind == Expr::Kind::query || (argument.kind == Expr::Kind::call && type == Type::nodes); break;
            case Type::logical: fits = argument.kind != Expr::Kind::literal && type != Type::value; break;
            }
            if (!fits) return fail(fmt::format("argument {} of {}() has the wrong type", i + 1, name));
        }
        if ((row->function == Function::match || row->function == Function::search) &&
            out->operands[1]->kind == Expr::Kind::literal && out->operands[1]->literal.is_string())
            out->regex = compile_iregexp(out->operands[1]->literal.get_ref<const std::string&>(), row->function == Function::match);
        return true;
    }
};

// A node during evaluation; paths are built only for the nodes a query hands back.
struct Node {
    const json* value;
    std::string path;
};

// A value that may be Nothing (no node), borrowed from the document or made by a function.
struct Value {
    const json* borrowed = nullptr;
    std::optional<json> made;
    bool nothing() const { return !borrowed && !made; }
    const json& get() const { return borrowed ? *borrowed : *made; }
};

class Evaluator {
public:
    Evaluator(const json& root, std::size_t max_nodes) : root_(root), max_nodes_(max_nodes) {}

    bool over_limit = false;

    std::vector<Node> run(const Path& path, const json& current, bool with_paths) {
        std::vector<Node> nodes{{path.relative ? &current : &root_, with_paths ? "$" : ""}};
        for (const auto& segment : path.segments) {
            std::vector<Node> next;
            for (const auto& node : nodes) {
                if (segment.descendant) {
                    descend(segment, node, next, with_paths);
                } else {
                    for (const auto& selector : segment.selectors) select(selector, node, next, with_paths);
                }
                if (over_limit) return {};
            }
            nodes = std::move(next);
        }
        return nodes;
    }

private:
    const json& root_;
    std::size_t max_nodes_;

    void add(std::vector<Node>& out, const json* value, const Node& parent, bool with_paths, std::string_view step) {
        if (out.size() >= max_nodes_) {
            over_limit = true;
            return;
        }
        out.push_back({value, with_paths ? parent.path + std::string(step) : std::string()});
    }

    static std::string index_step(std::size_t i) { return fmt::format("[{}]", i); }

    void select(const Selector& selector, const Node& node, std::vector<Node>& out, bool with_paths) {
        const json& v = *node.value;
        switch (selector.kind) {
        case Selector::Kind::name:
            if (v.is_object()) {
                const auto it = v.find(selector.name);
                if (it != v.end()) add(out, &*it, node, with_paths, with_paths ? normalized_name_step(selector.name) : "");
            }
            return;
        case Selector::Kind::wildcard:
        case Selector::Kind::filter:
            if (v.is_array()) {
                for (std::size_t i = 0; i < v.size(); ++i)
                    if (selector.kind == Selector::Kind::wildcard || test(*selector.filter, v[i]))
                        add(out, &v[i], node, with_paths, with_paths ? index_step(i) : "");
            } else if (v.is_object()) {
                for (auto it = v.begin(); it != v.end(); ++it)
                    if (selector.kind == Selector::Kind::wildcard || test(*selector.filter, *it))
                        add(out, &*it, node, with_paths, with_paths ? normalized_name_step(it.key()) : "");
            }
            return;
        case Selector::Kind::index:
            if (v.is_array()) {
                const auto size = static_cast<std::int64_t>(v.size());
                const auto i = selector.index < 0 ? size + selector.index : selector.index;
                if (i >= 0 && i < size) add(out, &v[static_cast<std::size_t>(i)], node, with_paths, with_paths ? index_step(static_cast<std::size_t>(i)) : "");
            }
            return;
        case Selector::Kind::slice: {
            if (!v.is_array() || selector.step == 0) return;
            const auto len = static_cast<std::int64_t>(v.size());
            const auto step = selector.step;
            auto normalize = [&](std::int64_t i) { return i >= 0 ? i : len + i; };
            auto emit = [&](std::int64_t i) {
                add(out, &v[static_cast<std::size_t>(i)], node, with_paths, with_paths ? index_step(static_cast<std::size_t>(i)) : "");
            };
            if (step > 0) {
                const auto lower = std::clamp(normalize(selector.start.value_or(0)), std::int64_t{0}, len);
                const auto upper = std::clamp(normalize(selector.end.value_or(len)), std::int64_t{0}, len);
                for (auto i = lower; i < upper && !over_limit; i += step) emit(i);
            } else {
                const auto upper = std::clamp(normalize(selector.start.value_or(len - 1)), std::int64_t{-1}, len - 1);
                const auto lower = std::clamp(selector.end ? normalize(*selector.end) : -len - 1, std::int64_t{-1}, len - 1);
                for (auto i = upper; lower < i && !over_limit; i += step) emit(i);
            }
            return;
        }
        }
    }

    // The node, then its descendants in document order, each given the segment's selectors. An
    // explicit stack: a deep document must not exhaust the thread's.
    void descend(const Segment& segment, const Node& start, std::vector<Node>& out, bool with_paths) {
        std::vector<Node> stack{start};
        while (!stack.empty() && !over_limit) {
            Node node = std::move(stack.back());
            stack.pop_back();
            for (const auto& selector : segment.selectors) select(selector, node, out, with_paths);
            const json& v = *node.value;
            std::vector<Node> children;
            if (v.is_array()) {
                for (std::size_t i = 0; i < v.size(); ++i) children.push_back({&v[i], with_paths ? node.path + index_step(i) : ""});
            } else if (v.is_object()) {
                for (auto it = v.begin(); it != v.end(); ++it)
                    children.push_back({&*it, with_paths ? node.path + normalized_name_step(it.key()) : ""});
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
        }
    }

    bool test(const Expr& expr, const json& current) {
        switch (expr.kind) {
        case Expr::Kind::logical_or:
            for (const auto& term : expr.operands)
                if (test(*term, current)) return true;
            return false;
        case Expr::Kind::logical_and:
            for (const auto& term : expr.operands)
                if (!test(*term, current)) return false;
            return true;
        case Expr::Kind::logical_not: return !test(*expr.operands[0], current);
        case Expr::Kind::compare: {
            const Value left = value(*expr.operands[0], current);
            const Value right = value(*expr.operands[1], current);
            switch (expr.op) {
            case Op::eq: return equal(left, right);
            case Op::ne: return !equal(left, right);
            case Op::lt: return less(left, right);
            case Op::le: return less(left, right) || equal(left, right);
            case Op::gt: return less(right, left);
            case Op::ge: return less(right, left) || equal(left, right);
            }
            return false;
        }
        case Expr::Kind::query: return !run(expr.query, current, false).empty();
        case Expr::Kind::call: return call_logical(expr, current);
        case Expr::Kind::literal: return false;
        }
        return false;
    }

    static bool equal(const Value& a, const Value& b) {
        if (a.nothing() || b.nothing()) return a.nothing() && b.nothing();
        return a.get() == b.get();
    }

    static bool less(const Value& a, const Value& b) {
        if (a.nothing() || b.nothing()) return false;
        const json& x = a.get();
        const json& y = b.get();
        if (x.is_number() && y.is_number()) return x < y;
        if (x.is_string() && y.is_string()) return x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
        return false;
    }

    Value value(const Expr& expr, const json& current) {
        Value out;
        switch (expr.kind) {
        case Expr::Kind::literal: out.borrowed = &expr.literal; break;
        case Expr::Kind::query: {
            auto nodes = run(expr.query, current, false);
            if (nodes.size() == 1) out.borrowed = nodes[0].value;
            break;
        }
        case Expr::Kind::call: return call_value(expr, current);
        default: break;
        }
        return out;
    }

    Value call_value(const Expr& expr, const json& current) {
        Value out;
        switch (expr.function->function) {
        case Function::length: {
            const Value argument = value(*expr.operands[0], current);
            if (argument.nothing()) break;
            const json& v = argument.get();
            if (v.is_string()) {
                const auto& text = v.get_ref<const std::string&>();
                std::size_t count = 0;
                for (std::size_t i = 0; i < text.size(); ++count) next_scalar(text, i);
                out.made = count;
            } else if (v.is_array() || v.is_object()) {
                out.made = v.size();
            }
            break;
        }
        case Function::count: out.made = run(expr.operands[0]->query, current, false).size(); break;
        case Function::value: {
            auto nodes = run(expr.operands[0]->query, current, false);
            if (nodes.size() == 1) out.borrowed = nodes[0].value;
            break;
        }
        case Function::match:
        case Function::search: break;
        }
        return out;
    }

    bool call_logical(const Expr& expr, const json& current) {
        const Value subject = value(*expr.operands[0], current);
        if (subject.nothing() || !subject.get().is_string()) return false;
        const auto& text = subject.get().get_ref<const std::string&>();
        if (expr.regex) return expr.regex->found_in(text);
        const Value pattern = value(*expr.operands[1], current);
        if (pattern.nothing() || !pattern.get().is_string()) return false;
        auto regex = compile_iregexp(pattern.get().get_ref<const std::string&>(), expr.function->function == Function::match);
        return regex && regex->found_in(text);
    }
};

} // namespace

struct JsonPath::Query {
    std::string text;
    Path path;
};

Result<JsonPath> JsonPath::compile(std::string_view query) {
    if (!is_utf8(query)) return fail("invalid JSONPath at 0: the text isn't UTF-8");
    Parser parser(query);
    auto path = parser.query();
    if (!path) return std::unexpected(std::move(path.error()));
    return JsonPath(std::make_shared<const Query>(Query{std::string(query), std::move(*path)}));
}

Result<std::vector<JsonPathNode>> JsonPath::select(const json& document, std::size_t max_nodes) const {
    Evaluator evaluator(document, max_nodes);
    auto nodes = evaluator.run(query_->path, document, true);
    if (evaluator.over_limit) return fail(fmt::format("the query selects more than {} nodes", max_nodes));
    std::vector<JsonPathNode> out;
    out.reserve(nodes.size());
    for (auto& node : nodes) out.push_back({std::move(node.path), node.value});
    return out;
}

Result<std::vector<json>> JsonPath::values(const json& document, std::size_t max_nodes) const {
    auto nodes = select(document, max_nodes);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    std::vector<json> out;
    out.reserve(nodes->size());
    for (const auto& node : *nodes) out.push_back(*node.value);
    return out;
}

const std::string& JsonPath::text() const { return query_->text; }

std::string normalized_name_step(std::string_view name) {
    std::string out = "['";
    for (unsigned char c : name) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) out += fmt::format("\\u{:04x}", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "']";
}

} // namespace wyvel::codec
