/*
 * Splits SQL into tokens, cuts out the WHERE, ORDER BY and GROUP BY clauses, and sorts the columns
 * they name into the lists of a QueryScan. scan_query tokenizes the text once and clause_tokens
 * copies each clause out of the result. where_scan then judges a column by the token that follows
 * it, while clause_columns just gathers names. Placeholders are numbered across the whole
 * statement, so a token still finds its binding after its clause has been cut out.
 */
#include "core/monitor/explain/query_scan.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace wyvel::monitor::explain {
namespace {

// Double quotes and backticks both give quoted, which is read as a name and is never a keyword;
// single quotes give literal.
enum class T { word, quoted, literal, number, placeholder, symbol, open, close, comma, dot };

struct Token {
    Token(T kind, std::string text, std::size_t placeholder = 0)
        : kind(kind), text(std::move(text)), placeholder(placeholder) {}
    T kind;
    std::string text;
    // Zero-based position among the statement's placeholders, used as the index into the bindings.
    // It stays 0 and has no meaning for other kinds.
    std::size_t placeholder;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

template <std::size_t N>
bool in_list(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return same_word(word, w); });
}

// Unquoted words that column_reference refuses as names. left and right are also in the functions
// list, because where_scan tests for a function call before it looks for a column.
constexpr std::array<std::string_view, 45> keywords{
    "select", "from",  "where", "and",   "or",    "not",  "null", "is",    "in",     "like",     "between", "group",
    "order",  "by",    "limit", "offset", "having", "as",  "on",   "join",  "left",   "right",    "inner",   "outer",
    "asc",    "desc",  "true",  "false", "exists", "case", "when", "then",  "else",   "end",      "distinct", "union",
    "all",    "for",   "update", "set",  "into",  "values", "with", "ilike", "escape"};
constexpr std::array<std::string_view, 17> functions{"date",  "year",     "month",     "day",      "lower",       "upper",
                                                     "trim",  "substr",   "substring", "left",     "right",       "coalesce",
                                                     "ifnull", "cast",    "date_format", "json_extract", "json_unquote"};

bool is_keyword(const Token& t) { return t.kind == T::word && in_list(t.text, keywords); }

// The length test is only a shortcut: the longest listed names have 12 characters, so it excludes
// none of them.
bool is_function(const Token& t) { return t.kind == T::word && t.text.size() <= 15 && in_list(t.text, functions); }

bool is_word(const Token& t, std::string_view w) { return t.kind == T::word && same_word(t.text, w); }

bool is_symbol(const Token& t, std::string_view s) { return t.kind == T::symbol && t.text == s; }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code point at `at` and its length; a broken sequence reads as one byte.
std::pair<UChar32, std::size_t> code_point(std::string_view s, std::size_t at) {
    UChar32 c = 0;
    std::int32_t i = static_cast<std::int32_t>(at);
    U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
    return {c, static_cast<std::size_t>(i) - at};
}

// Every branch moves i forward, and an unclosed quote or comment runs to the end of the text, so
// the loop finishes on broken SQL too. Comments and white space leave no token.
std::vector<Token> tokens_of(std::string_view s) {
    std::vector<Token> out;
    std::size_t placeholders = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        auto [cp, len] = code_point(s, i);
        // A broken UTF-8 sequence gives a negative code point, which must not reach the Unicode
        // property lookups.
        if (cp >= 0 && u_isUWhiteSpace(cp)) {
            i += len;
        } else if (c == '"' || c == '`') {
            const auto end = s.find(c, i + 1);
            const auto stop = end == std::string_view::npos ? s.size() : end;
            out.emplace_back(T::quoted, std::string(s.substr(i + 1, stop - i - 1)));
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            while (j < s.size()) {
                // A doubled quote stands for one quote and doesn't close the literal: 'it''s'
                // gives it's.
                if (s[j] == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
                    text.push_back('\'');
                    j += 2;
                } else if (s[j] == '\\' && j + 1 < s.size()) {
                    // A backslash is dropped and the next character kept as it is, so an escaped
                    // quote doesn't end the literal.
                    text.push_back(s[j + 1]);
                    j += 2;
                } else if (s[j] == '\\') {
                    ++j;
                } else if (s[j] == '\'') {
                    ++j;
                    break;
                } else {
                    text.push_back(s[j++]);
                }
            }
            out.emplace_back(T::literal, std::move(text));
            i = j;
        } else if (c == '(') {
            out.emplace_back(T::open, "(");
            ++i;
        } else if (c == ')') {
            out.emplace_back(T::close, ")");
            ++i;
        } else if (c == ',') {
            out.emplace_back(T::comma, ",");
            ++i;
        } else if (c == '.' && !(i + 1 < s.size() && ascii_digit(s[i + 1]))) {
            out.emplace_back(T::dot, ".");
            ++i;
        } else if (s.substr(i, 2) == "--") {
            const auto end = s.find('\n', i);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (s.substr(i, 2) == "/*") {
            const auto end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (s.substr(i, 2) == "??") {
            out.emplace_back(T::symbol, "??");
            i += 2;
        } else if (c == '?') {
            out.emplace_back(T::placeholder, "?", placeholders++);
            ++i;
        } else if (ascii_digit(c) || c == '.') {
            // Letters are taken too, so 0x1F and 1e5 each stay one token and leave no stray word
            // that could pass for a column.
            std::size_t j = i + 1;
            while (j < s.size() && (ascii_digit(s[j]) || ascii_letter(s[j]) || s[j] == '.')) ++j;
            out.emplace_back(T::number, std::string(s.substr(i, j - i)));
            i = j;
        } else if (ascii_letter(c) || c == '_' || (cp > 0x7f && u_isUAlphabetic(cp))) {
            std::size_t j = i + len;
            while (j < s.size()) {
                auto [next, n] = code_point(s, j);
                // Digits and $ may continue a word but not start one. Beyond ASCII, letters and
                // characters with a numeric value continue it.
                const bool takes = ascii_letter(s[j]) || ascii_digit(s[j]) || s[j] == '$' || s[j] == '_' ||
                                   (next > 0x7f && (u_isUAlphabetic(next) || u_getNumericValue(next) != U_NO_NUMERIC_VALUE));
                if (!takes) break;
                j += n;
            }
            out.emplace_back(T::word, std::string(s.substr(i, j - i)));
            i = j;
        } else {
            static constexpr std::string_view pairs[] = {"<=", ">=", "<>", "!=", "::"};
            // Two-character operators are tried first; otherwise <= would split into < and =, and
            // where_scan looks only at the one token after a column.
            const auto two = s.substr(i, 2);
            if (std::find(std::begin(pairs), std::end(pairs), two) != std::end(pairs)) {
                out.emplace_back(T::symbol, std::string(two));
                i += 2;
            } else {
                // Takes the whole code point, so a multi-byte symbol isn't cut into pieces.
                out.emplace_back(T::symbol, std::string(s.substr(i, len)));
                i += len;
            }
        }
    }
    return out;
}

// Returns the tokens after the first top-level run of the start words, up to an end word at the
// same level, or nothing if the run isn't found. In "SELECT a FROM (SELECT b FROM t WHERE c = 1) x
// WHERE d = 2 ORDER BY a" the inner WHERE sits at depth 1 and is passed over, so the clause is d =
// 2.
template <std::size_t S, std::size_t E>
std::vector<Token> clause_tokens(const std::vector<Token>& tokens, const std::array<std::string_view, S>& start,
                                 const std::array<std::string_view, E>& ends) {
    int depth = 0;
    // Starting past the last token makes the copy loop below do nothing when no start is found.
    std::size_t begin = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == T::open) ++depth;
        else if (tokens[i].kind == T::close) --depth;
        else if (depth == 0 && tokens[i].kind == T::word && i + S <= tokens.size()) {
            bool match = true;
            for (std::size_t k = 0; k < S; ++k) match = match && is_word(tokens[i + k], start[k]);
            if (match) {
                begin = i + S;
                break;
            }
        }
    }
    std::vector<Token> out;
    int inner = 0;
    for (std::size_t i = begin; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        if (t.kind == T::open) {
            ++inner;
        } else if (t.kind == T::close) {
            // A closing parenthesis that the clause didn't open ends it.
            if (inner == 0) break;
            --inner;
        } else if (inner == 0 && t.kind == T::word && in_list(t.text, ends)) {
            break;
        }
        out.push_back(t);
    }
    return out;
}

struct Reference {
    std::string name;
    // Index of the first token past the name, where callers look for the operator and go on
    // scanning.
    std::size_t after = 0;
};

// Reads a name at i, or two names joined by a dot: u.email gives "u.email" with after at i + 3. A
// keyword, or a single name followed by an opening parenthesis, is not a column.
std::optional<Reference> column_reference(const std::vector<Token>& t, std::size_t i) {
    if (i >= t.size() || (t[i].kind != T::word && t[i].kind != T::quoted) || is_keyword(t[i])) return std::nullopt;
    if (i + 2 < t.size() && t[i + 1].kind == T::dot &&
        (t[i + 2].kind == T::quoted || (t[i + 2].kind == T::word && !is_keyword(t[i + 2]))))
        return Reference{t[i].text + "." + t[i + 2].text, i + 3};
    if (i + 1 < t.size() && t[i + 1].kind == T::open) return std::nullopt;
    return Reference{t[i].text, i + 1};
}

std::string last_part(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

void push_unique(std::vector<std::string>& list, std::string text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// A binding that is missing or isn't a string gives no text, so the caller treats the pattern as
// unknown.
std::optional<std::string> binding_text(const std::vector<nlohmann::json>& bindings, std::size_t n) {
    if (n < bindings.size() && bindings[n].is_string()) return bindings[n].get<std::string>();
    return std::nullopt;
}

// A literal's text, or a placeholder's text binding.
std::optional<std::string> pattern_at(const std::vector<Token>& w, std::size_t i, const std::vector<nlohmann::json>& bindings) {
    if (i >= w.size()) return std::nullopt;
    if (w[i].kind == T::literal) return w[i].text;
    if (w[i].kind == T::placeholder) return binding_text(bindings, w[i].placeholder);
    return std::nullopt;
}

// Checks only the shape, four, two and two digits around dashes, so a month of 99 passes. The
// length test comes first and keeps the fixed indexes in range.
bool is_date_text(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!ascii_digit(s[i])) return false;
    return true;
}

// Sorts each column by what follows it. Tokens of subqueries inside the clause are scanned as
// well: "id IN (SELECT uid FROM t WHERE z = 1)" puts both id and z into equality.
void where_scan(const std::vector<Token>& w, const std::vector<nlohmann::json>& bindings, QueryScan& out) {
    std::size_t i = 0;
    while (i < w.size()) {
        if (is_function(w[i]) && i + 1 < w.size() && w[i + 1].kind == T::open) {
            // Only a column standing first among the arguments counts as wrapped. Otherwise the
            // scan moves on token by token and may still pick up columns further in.
            if (auto ref = column_reference(w, i + 2)) {
                std::size_t k = ref->after;
                int count = 0;
                std::size_t match = w.size();
                // The function's own parenthesis is already behind k, so a close at count 0 is its
                // match. In cast(price as decimal(10, 2)) the count goes to 1 and back to 0 before
                // the last parenthesis matches.
                for (; k < w.size(); ++k) {
                    if (w[k].kind == T::open) ++count;
                    else if (w[k].kind == T::close) {
                        if (count == 0) {
                            match = k;
                            break;
                        }
                        --count;
                    }
                }
                k = match == w.size() ? w.size() : match + 1;
                if (k < w.size()) {
                    const auto& op = w[k];
                    const bool compares = is_word(op, "between") || is_word(op, "like") || is_word(op, "in") ||
                                          (op.kind == T::symbol && (op.text == "=" || op.text == "<" || op.text == ">" ||
                                                                    op.text == "<=" || op.text == ">=" || op.text == "<>" ||
                                                                    op.text == "!="));
                    if (compares) {
                        WrappedColumn entry{std::string(), last_part(ref->name), std::nullopt};
                        for (char c : w[i].text) entry.function.push_back(lower(c));
                        // The date is kept only for date(column) = a value in date form, given as
                        // a literal or as a text binding.
                        if (entry.function == "date" && is_symbol(op, "=")) {
                            auto text = pattern_at(w, k + 1, bindings);
                            if (text && is_date_text(*text)) entry.date = *text;
                        }
                        // The date isn't compared, so for a repeated function and column the first
                        // entry stands, with or without its date.
                        const bool seen = std::any_of(out.wrapped.begin(), out.wrapped.end(), [&](const WrappedColumn& x) {
                            return x.function == entry.function && x.column == entry.column;
                        });
                        if (!seen) out.wrapped.push_back(std::move(entry));
                    }
                }
                // Resumes after the call, so the wrapped column isn't also listed as a plain one.
                i = k;
                continue;
            }
        }
        auto ref = column_reference(w, i);
        if (!ref) {
            ++i;
            continue;
        }
        const auto p = ref->after;
        if (p < w.size()) {
            const auto& op = w[p];
            // Only the token right after the column is tested, so "a NOT IN (1)" adds nothing:
            // that token is NOT.
            if (is_symbol(op, "=") || is_word(op, "in") || is_word(op, "is")) {
                push_unique(out.equality, ref->name);
            } else if (is_symbol(op, "<") || is_symbol(op, ">") || is_symbol(op, "<=") || is_symbol(op, ">=") ||
                       is_word(op, "between")) {
                push_unique(out.range, ref->name);
            } else if (is_word(op, "like") || is_word(op, "ilike")) {
                // A leading % leaves no fixed prefix to look up in an index, while 'ab%' bounds a
                // range. A pattern that isn't known puts the column in neither list.
                if (auto pattern = pattern_at(w, p + 1, bindings)) {
                    if (pattern->starts_with('%')) push_unique(out.wildcard, last_part(ref->name));
                    else push_unique(out.range, ref->name);
                }
            }
        }
        // Moves at least one token on. For db.users.id = 1, db.users is followed by a dot and adds
        // nothing, then id is read alone and goes into equality.
        i = p;
    }
}

// After an opening parenthesis, tokens are skipped up to the next comma. "lower(name), id DESC"
// therefore gives only id: lower is a call, name is skipped, and DESC is a keyword.
std::vector<std::string> clause_columns(const std::vector<Token>& c) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < c.size()) {
        bool in_call = false;
        while (i < c.size()) {
            if (c[i].kind == T::open) in_call = true;
            else if (c[i].kind == T::comma) in_call = false;
            else if (!in_call) break;
            ++i;
        }
        if (i >= c.size()) break;
        if (auto ref = column_reference(c, i)) {
            push_unique(out, last_part(ref->name));
            i = ref->after;
        } else {
            ++i;
        }
    }
    return out;
}

} // namespace

QueryScan scan_query(std::string_view sql, const std::vector<nlohmann::json>& bindings) {
    const auto tokens = tokens_of(sql);
    QueryScan out;
    // Just the first top-level WHERE is read, so further ones in a UNION add nothing.
    where_scan(clause_tokens(tokens, std::array<std::string_view, 1>{"where"},
                             std::array<std::string_view, 9>{"group", "order", "limit", "having", "for", "union", "returning",
                                                             "window", "offset"}),
               bindings, out);
    out.order = clause_columns(clause_tokens(tokens, std::array<std::string_view, 2>{"order", "by"},
                                             std::array<std::string_view, 4>{"limit", "offset", "for", "union"}));
    out.group = clause_columns(clause_tokens(tokens, std::array<std::string_view, 2>{"group", "by"},
                                             std::array<std::string_view, 5>{"having", "order", "limit", "for", "union"}));
    return out;
}

} // namespace wyvel::monitor::explain
