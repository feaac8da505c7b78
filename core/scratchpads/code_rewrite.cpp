#include "core/scratchpads/code_rewrite.hpp"

#include "core/base/utf8.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace wyvel::scratchpads {
namespace {

std::string_view trim_start(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n\f\v");
    return a == std::string_view::npos ? std::string_view{} : s.substr(a);
}

bool ident_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_' ||
           c >= 0x80;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

enum class Ctx { paren, bracket, brace, templ, subst };

struct Scanner {
    std::string_view code;
    std::vector<Ctx> stack;
    bool pending = false;
    std::size_t start = 0;
    std::size_t end = 0;
    char last = 0;
    bool seen = false;
    std::string word;
    std::vector<StatementRange> done;

    void complete() {
        if (pending) done.push_back({start, end});
        pending = false;
    }

    // After white space (line feeds too) and comments from `i`: the offset of the next
    // significant byte, or the end.
    std::size_t next_significant(std::size_t i) const {
        while (i < code.size()) {
            const char c = code[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
                ++i;
            } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
                const auto close = code.find("*/", i + 2);
                i = close == std::string_view::npos ? code.size() : close + 2;
            } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
                const auto nl = code.find('\n', i);
                i = nl == std::string_view::npos ? code.size() : nl;
            } else {
                break;
            }
        }
        return i;
    }

    bool continues(std::size_t newline) const {
        if (seen && std::string_view(",.([{=+-*/%&|^!~?:<>").find(last) != std::string_view::npos) {
            const bool postfix = (last == '+' || last == '-') && newline >= 2 && code[newline - 2] == last;
            if (!postfix) return true;
        }
        if (one_of(word, {"in", "of", "new", "void", "await", "typeof", "delete", "instanceof"})) return true;
        const auto n = next_significant(newline + 1);
        if (n >= code.size()) return false;
        const char c = code[n];
        if (std::string_view(".?)]},:*%&|^=<>([`").find(c) != std::string_view::npos) return true;
        if (c == '+' || c == '-') return !(n + 1 < code.size() && code[n + 1] == c);
        if (c == '/') return !(n + 1 < code.size() && (code[n + 1] == '/' || code[n + 1] == '*'));
        return false;
    }

    bool regex_starts() const {
        if (!seen) return true;
        if (one_of(word, {"do", "in", "of", "new", "case", "else", "void", "throw", "await", "yield", "return",
                          "typeof", "delete", "instanceof"}))
            return true;
        const auto c = static_cast<unsigned char>(last);
        if (ident_byte(c)) return false;
        return std::string_view("\"')]`}").find(last) == std::string_view::npos;
    }

    void significant(std::size_t at, char c) {
        if (stack.empty() && !pending && c != ';') {
            pending = true;
            start = at;
        }
        if (ident_byte(static_cast<unsigned char>(c))) {
            if (!seen || !ident_byte(static_cast<unsigned char>(last))) word.clear();
            word += c;
        } else {
            word.clear();
        }
        last = c;
        seen = true;
    }

    void pop(std::size_t after) {
        if (!stack.empty()) stack.pop_back();
        if (stack.empty() && pending) end = after;
    }
};

// The scanner with regular expressions: a "/" is decided before `significant` changes `last`.
struct JsScanner : Scanner {
    bool run() {
        std::size_t i = 0;
        const std::size_t n = code.size();
        while (i < n) {
            const char c = code[i];
            const bool in_template = !stack.empty() && stack.back() == Ctx::templ;
            if (!in_template && c == '/' && !(i + 1 < n && (code[i + 1] == '/' || code[i + 1] == '*')) &&
                regex_starts()) {
                significant(i, c);
                std::size_t j = i + 1;
                bool in_class = false;
                while (j < n && code[j] != '\n') {
                    if (code[j] == '\\') {
                        j += 2;
                        continue;
                    }
                    if (code[j] == '[') in_class = true;
                    else if (code[j] == ']') in_class = false;
                    else if (code[j] == '/' && !in_class) break;
                    ++j;
                }
                if (j < n && code[j] == '/') ++j;
                while (j < n && ((code[j] >= 'a' && code[j] <= 'z') || (code[j] >= 'A' && code[j] <= 'Z'))) ++j;
                j = std::min(j, n);
                last = ')';
                word.clear();
                if (stack.empty()) end = j;
                i = j;
                continue;
            }
            i = step(i);
        }
        if (!stack.empty()) return false;
        complete();
        return true;
    }

    // One step of the plain scan at `i`; answers where the next step starts.
    std::size_t step(std::size_t i) {
        const std::size_t n = code.size();
        const char c = code[i];
        if (!stack.empty() && stack.back() == Ctx::templ) {
            if (c == '\\') return i + 2;
            if (c == '$' && i + 1 < n && code[i + 1] == '{') {
                stack.push_back(Ctx::subst);
                return i + 2;
            }
            if (c == '`') {
                last = '`';
                seen = true;
                word.clear();
                pop(i + 1);
            }
            return i + 1;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f') return i + 1;
        if (c == '/' && i + 1 < n && code[i + 1] == '*') {
            const auto close = code.find("*/", i + 2);
            return close == std::string_view::npos ? n : close + 2;
        }
        if (c == '/' && i + 1 < n && code[i + 1] == '/') {
            const auto nl = code.find('\n', i);
            return nl == std::string_view::npos ? n : nl;
        }
        if (c == '\n') {
            if (stack.empty() && pending && !continues(i)) complete();
            return i + 1;
        }
        significant(i, c);
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < n && code[j] != c && code[j] != '\n') j += code[j] == '\\' ? 2 : 1;
            j = std::min(j, n);
            if (j < n && code[j] == c) ++j;
            if (stack.empty()) end = j;
            return j;
        }
        switch (c) {
        case '(': stack.push_back(Ctx::paren); return i + 1;
        case '[': stack.push_back(Ctx::bracket); return i + 1;
        case '{': stack.push_back(Ctx::brace); return i + 1;
        case '`': stack.push_back(Ctx::templ); return i + 1;
        case ')':
        case ']':
            if (stack.empty()) end = i + 1;
            else pop(i + 1);
            return i + 1;
        case '}':
            if (!stack.empty() && stack.back() == Ctx::subst) stack.pop_back();
            else if (stack.empty()) end = i + 1;
            else pop(i + 1);
            return i + 1;
        case ';':
            if (stack.empty()) complete();
            return i + 1;
        default: break;
        }
        if (stack.empty()) end = i + 1;
        return i + 1;
    }
};

std::string_view leading_word(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && ident_byte(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(0, i);
}

} // namespace

std::string wrap_go_program(std::string_view code) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto nl = code.find('\n', start);
        std::string line(code.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::optional<std::size_t> header_end;
    bool in_block = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = trim_unicode_space(lines[i]);
        if (in_block) {
            if (line.starts_with(")")) {
                in_block = false;
                header_end = i;
            }
            continue;
        }
        if (line.empty() || line.starts_with("//")) continue;
        if (line.size() < 6 || !line.starts_with("import")) break;
        const auto rest = trim_start(line.substr(6));
        header_end = i;
        if (rest.starts_with("(") && rest.find(')') == std::string_view::npos) in_block = true;
    }
    bool has_fmt = false;
    if (header_end)
        for (std::size_t i = 0; i <= *header_end; ++i)
            if (lines[i].find("\"fmt\"") != std::string::npos) has_fmt = true;
    std::string prefix = "package main;";
    if (!has_fmt && code.find("fmt.") != std::string_view::npos) prefix += " import \"fmt\";";
    prefix += ' ';
    if (header_end) {
        lines[0] = prefix + lines[0];
        lines[*header_end] += "; func main() {";
    } else {
        lines[0] = prefix + "func main() {" + lines[0];
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    out += "\n}\n";
    return out;
}

std::string file_url(const std::filesystem::path& path) {
    std::string text = path.string();
    for (auto& c : text)
        if (c == '\\') c = '/';
    std::string out = "file://";
    if (!text.starts_with('/')) out += '/';
    for (char c : text) {
        switch (c) {
        case ' ': out += "%20"; break;
        case '#': out += "%23"; break;
        case '%': out += "%25"; break;
        case '?': out += "%3F"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<StatementRange> last_expression_range(std::string_view code) {
    JsScanner scanner;
    scanner.code = code;
    if (!scanner.run() || scanner.done.empty()) return std::nullopt;
    const auto range = scanner.done.back();
    const auto text = code.substr(range.start, range.end - range.start);
    if (text.empty() || text.starts_with('@') || text.starts_with('{')) return std::nullopt;
    const auto word = leading_word(text);
    if (one_of(word, {"if", "do", "let", "var", "for", "try", "with", "const", "class", "while", "throw", "break",
                      "import", "export", "switch", "return", "function", "continue", "declare", "namespace",
                      "abstract", "debugger"}))
        return std::nullopt;
    const auto after = text.substr(word.size());
    if (word == "async" && trim_start(after).starts_with("function")) return std::nullopt;
    if (one_of(word, {"interface", "type", "enum"})) {
        const auto rest = trim_start(after);
        if (rest.size() < after.size() && !rest.empty() && ident_byte(static_cast<unsigned char>(rest[0])))
            return std::nullopt;
    }
    return range;
}

std::string add_result_call(std::string_view code, std::string_view callee) {
    const auto range = last_expression_range(code);
    if (!range) return std::string(code);
    std::string out(code.substr(0, range->start));
    out += callee;
    out += "(await (";
    out += code.substr(range->start, range->end - range->start);
    out += "));";
    out += code.substr(range->end);
    return out;
}

std::string js_scratch_source(std::string_view code, const std::filesystem::path& support_path) {
    return "import __dk from " + nlohmann::json(file_url(support_path)).dump() + ";" + add_result_call(code, "__dk.result");
}

} // namespace wyvel::scratchpads
