#include "core/monitor/text/masking.hpp"

#include "core/base/free_memory.hpp"
#include "core/codec/json_value.hpp"
#include "core/monitor/text/pattern.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <initializer_list>
#include <unordered_map>

#include <string.h>

namespace wyvel::monitor {
namespace {

const Pattern& sensitive_name() {
    static const Pattern p(
        R"re((?i)(^|[-_.\[\s])(pass(word)?|passwd|pwd|secret|token|api[-_]?key|key|auth|authorization|credentials?|signature|sig|session|sess(id)?|cookie|csrf|xsrf|otp|pin|code|private)([-_.\]\s]|$)|password|passwd|secret|token|sessid|session|credential|signature)re");
    return p;
}
const Pattern& secret_assignment() {
    static const Pattern p(
        R"re((?i)\b([a-z0-9_]*?(?:pass(?:word)?|passwd|pwd|secret|token|api[-_]?key|private[-_]?key|session|credentials?|signature)[a-z0-9_]*)(["'`]?\s*(?:=>|[:=])\s*)(\[masked\]|"[^"]*"|'(?:[^']|'')*'|[^\s&,;}\])]+))re");
    return p;
}
const Pattern& placeholder() {
    static const Pattern p(R"re(^(\?|\$\d+|:\w+|@\w+)$)re");
    return p;
}
const Pattern& multipart_field() {
    static const Pattern p(
        R"re((?is)(content-disposition:[^\r\n]*name="([^"]*)"[^\r\n]*\r?\n(?:[^\r\n]+\r?\n)*\r?\n)(.*?)(\r?\n--))re");
    return p;
}

bool contains_folded(std::string_view text, std::string_view lower_word) {
    if (lower_word.empty()) return true;
    if (text.size() < lower_word.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char first = lower_word.front();
    for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
        if (fold(text[i]) != first) continue;
        std::size_t j = 1;
        while (j < lower_word.size() && fold(text[i + j]) == lower_word[j]) ++j;
        if (j == lower_word.size()) return true;
    }
    return false;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(std::string_view text, std::string_view needle) {
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Whether ASCII text holds, in any case, one of the words every match of a pattern must hold.
// Text with other bytes may match through Unicode case folding ("ſ" is an "s"): it always may.
bool may_hold_word(std::string_view text, std::initializer_list<std::string_view> words) {
    if (!is_ascii(text)) return true;
    // A page's body is folded once, not once a word and byte by byte: a name costs no copy.
    constexpr std::size_t fold_once_from = 256;
    if (text.size() < fold_once_from)
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains_folded(text, word); });
    std::string lower(text);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains(lower, word); });
}

// The words of `sensitive_name`: names without any of them aren't matched, so it isn't run.
bool may_be_sensitive_name(std::string_view name) {
    return may_hold_word(name, {"pass", "pwd", "secret", "token", "key", "auth", "credential", "sig", "sess", "cookie",
                                "csrf", "xsrf", "otp", "pin", "code", "private"});
}

struct TokenRule {
    Pattern pattern;
    bool keep_scheme;  // "$1 [masked]"
};
const std::array<TokenRule, 7>& token_rules() {
    static const std::array<TokenRule, 7> rules{{
        {Pattern(R"re(eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,})re"), false},
        {Pattern(R"re((?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+)re"), true},
        {Pattern(R"re(\b(sk|rk|pk)_(live|test)_[A-Za-z0-9]{8,}\b)re"), false},
        {Pattern(R"re(\bgh[pousr]_[A-Za-z0-9]{20,}\b)re"), false},
        {Pattern(R"re(\bxox[abprs]-[A-Za-z0-9-]{10,}\b)re"), false},
        {Pattern(R"re(\bAKIA[0-9A-Z]{16}\b)re"), false},
        {Pattern(R"re(\bsk-[A-Za-z0-9_-]{20,}\b)re"), false},
    }};
    return rules;
}

// What the token rules and the assignment need, found in one look at each byte: a search for
// every word of every rule took a page's body many times over, and a short value a call a word.
struct TextHints {
    std::array<bool, 7> rules{};  // in the order of token_rules()
    bool assign = false;
};

// Byte lanes of 16: where a rule's word may start, found a block at a time; prose has such a
// pair every few dozen bytes, so the look at each start stays byte by byte.
using Lanes = signed char __attribute__((vector_size(16)));

// Nonzero lanes where the pair at that byte may start a word, an operator or another byte. A
// byte or'ed with 0x20 equals a lower-case letter only when it is that letter in either case.
inline Lanes candidate_lanes(const char* at) {
    Lanes a, b;
    std::memcpy(&a, at, sizeof a);
    std::memcpy(&b, at + 1, sizeof b);
    const Lanes x = a | 0x20, y = b | 0x20;
    return (a < 0) | (a == ':') | (a == '=') | ((x == 'e') & (y == 'y')) | ((x == 'b') & ((y == 'e') | (y == 'a'))) |
           ((a == '_') & ((y == 'l') | (y == 't'))) | ((x == 'g') & (y == 'h')) | ((x == 'x') & (y == 'o')) |
           (((x == 'a') | (x == 's')) & (y == 'k')) | ((x == 's') & ((y == 'e') | (y == 'i'))) |
           ((x == 'p') & ((y == 'a') | (y == 'w'))) | ((x == 't') & (y == 'o')) | ((x == 'k') & (y == 'e')) |
           ((x == 'c') & (y == 'r'));
}

TextHints text_hints(std::string_view t) {
    const char* p = t.data();
    const std::size_t n = t.size();
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The second byte is looked at before any call: prose starts words with these letters all the time.
    const auto exact_at = [&](std::size_t i, std::string_view word) {
        return i + word.size() <= n && p[i + 1] == word[1] && std::memcmp(p + i, word.data(), word.size()) == 0;
    };
    const auto folded_at = [&](std::size_t i, std::string_view word) {
        if (i + word.size() > n || fold(p[i + 1]) != word[1]) return false;
        for (std::size_t j = 2; j < word.size(); ++j) {
            if (fold(p[i + j]) != word[j]) return false;
        }
        return true;
    };
    TextHints h;
    bool other_bytes = false, operator_seen = false, word_seen = false;
    const auto look = [&](std::size_t i) {
        const char c = p[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            other_bytes = true;
            return;
        }
        switch (fold(c)) {
        case ':':
        case '=': operator_seen = true; break;
        case 'e': h.rules[0] = h.rules[0] || (c == 'e' && exact_at(i, "eyJ")); break;
        case 'b': h.rules[1] = h.rules[1] || folded_at(i, "bearer") || folded_at(i, "basic"); break;
        case '_': h.rules[2] = h.rules[2] || exact_at(i, "_live_") || exact_at(i, "_test_"); break;
        case 'g':
            h.rules[3] = h.rules[3] || (c == 'g' && i + 3 < n && p[i + 1] == 'h' && p[i + 3] == '_' &&
                                        std::string_view("pousr").find(p[i + 2]) != std::string_view::npos);
            break;
        case 'x': h.rules[4] = h.rules[4] || (c == 'x' && exact_at(i, "xox")); break;
        case 'a': h.rules[5] = h.rules[5] || (c == 'A' && exact_at(i, "AKIA")); break;
        case 's':
            h.rules[6] = h.rules[6] || (c == 's' && exact_at(i, "sk-"));
            word_seen = word_seen || folded_at(i, "secret") || folded_at(i, "session") || folded_at(i, "signature");
            break;
        case 'p': word_seen = word_seen || folded_at(i, "pass") || folded_at(i, "pwd"); break;
        case 't': word_seen = word_seen || folded_at(i, "token"); break;
        case 'k': word_seen = word_seen || folded_at(i, "key"); break;
        case 'c': word_seen = word_seen || folded_at(i, "credential"); break;
        default: break;
        }
    };
    constexpr std::size_t lanes = sizeof(Lanes);
    // A lane's byte is its place in memory order.
    static_assert(std::endian::native == std::endian::little);
    std::size_t i = 0;
    // Each block reads one byte past its last start.
    for (; i + lanes < n; i += lanes) {
        const Lanes hit = candidate_lanes(p + i);
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        for (int half = 0; half < 2; ++half) {
            for (std::uint64_t bits = halves[half] & 0x0101010101010101; bits != 0; bits &= bits - 1)
                look(i + static_cast<std::size_t>(half) * 8 + static_cast<std::size_t>(__builtin_ctzll(bits)) / 8);
        }
    }
    // The rest, padded with zeros, which start nothing.
    if (i + 1 < n) {
        char rest[2 * lanes] = {};
        std::memcpy(rest, p + i, n - i);
        const Lanes hit = candidate_lanes(rest);
        for (std::size_t lane = 0; i + lane + 1 < n; ++lane) {
            if (hit[lane] != 0) look(i + lane);
        }
    }
    // The last byte starts no word, but may be an operator or another byte.
    if (n > 0) {
        const char last = p[n - 1];
        other_bytes = other_bytes || static_cast<unsigned char>(last) >= 0x80;
        operator_seen = operator_seen || last == ':' || last == '=';
    }
    // Other bytes may fold into the words' letters: those words may be there.
    if (other_bytes) h.rules[1] = word_seen = true;
    h.assign = operator_seen && word_seen;
    return h;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Searched with memmem: a find compared the rest of the needle at every byte like its first,
// which in prose is every few bytes.
void replace_every(std::string& text, std::string_view needle, std::string_view with) {
    if (needle.empty()) return;
    for (std::size_t from = 0; from <= text.size();) {
        const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
        if (!hit) return;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        text.replace(at, needle.size(), with);
        from = at + with.size();
    }
}

// None when the engine couldn't decide.
std::optional<std::string> try_mask_text(const KnownSecrets& secrets, std::string_view text) {
    // A rule's mask adds none of the words a later rule or the assignment needs, so hints of the
    // text as given hold for it as masked.
    const TextHints hints = text_hints(text);
    std::string current(text);
    const auto& rules = token_rules();
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const auto& rule = rules[r];
        if (!hints.rules[r]) continue;
        auto next = rule.pattern.replace_all(current, [&](const PatternMatch& m) {
            return rule.keep_scheme ? std::string(m.group(1)) + " " + std::string(masked_text) : std::string(masked_text);
        });
        if (!next) return std::nullopt;
        current = std::move(*next);
    }
    bool failed = false;
    // An assignment needs its operator and a name that says secret.
    if (!hints.assign) {
        for (const auto& secret : secrets.texts()) replace_every(current, secret, masked_text);
        return current;
    }
    auto assigned = secret_assignment().replace_all(current, [&](const PatternMatch& m) {
        const std::string_view value = m.group(3);
        auto is_placeholder = placeholder().matches(value);
        if (!is_placeholder) failed = true;
        if (!is_placeholder || *is_placeholder || value == masked_text) return std::string(m.group(0));
        std::string quote;
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) quote = value.substr(0, 1);
        return std::string(m.group(1)) + std::string(m.group(2)) + quote + std::string(masked_text) + quote;
    });
    if (!assigned || failed) return std::nullopt;
    current = std::move(*assigned);
    for (const auto& secret : secrets.texts()) replace_every(current, secret, masked_text);
    return current;
}

std::string normalize_form_key(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '%' && i + 2 < key.size()) {
            const std::string code = lower_ascii(key.substr(i + 1, 2));
            if (code == "5b" || code == "5d") {
                out += code == "5b" ? '[' : ']';
                i += 2;
                continue;
            }
        }
        out += key[i] == '+' ? ' ' : key[i];
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Where an insert's column list and values are, when the statement is one with a column list.
struct InsertShape {
    std::size_t open = 0;    // the first "("
    std::size_t close = 0;   // the first ")" after it
    std::size_t values = 0;  // the first "values"
};
std::optional<InsertShape> insert_shape(std::string_view lower) {
    const std::string_view body = [&] {
        std::string_view s = lower;
        while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
        return s;
    }();
    if (body.size() < 6 || !body.starts_with("insert")) return std::nullopt;
    const auto open = lower.find('(');
    const auto values = lower.find("values");
    if (open == std::string_view::npos || values == std::string_view::npos || open > values) return std::nullopt;
    const auto close = lower.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    return InsertShape{open, close, values};
}

std::vector<std::string> column_list(std::string_view text, const InsertShape& shape) {
    std::vector<std::string> names;
    std::string_view list = text.substr(shape.open + 1, shape.close - shape.open - 1);
    while (true) {
        const auto comma = list.find(',');
        std::string_view name = trim(list.substr(0, comma));
        while (!name.empty() && (name.front() == '`' || name.front() == '"' || name.front() == '[' || name.front() == ']'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == '`' || name.back() == '"' || name.back() == '[' || name.back() == ']'))
            name.remove_suffix(1);
        names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

bool name_char(unsigned char c) {
    return std::isalnum(c) || c >= 0x80 || c == '_' || c == '.' || c == '`' || c == '"';
}

// The column each "?" of a statement stands for; empty when none can be told.
std::vector<std::string> binding_column_names(std::string_view statement) {
    const std::string lower = lower_ascii(statement);
    std::vector<std::string> names;
    if (auto shape = insert_shape(lower)) {
        const auto columns = column_list(statement, *shape);
        const auto marks = static_cast<std::size_t>(std::count(statement.begin(), statement.end(), '?'));
        for (std::size_t i = 0; i < marks; ++i) names.push_back(columns.empty() ? "" : columns[i % columns.size()]);
        return names;
    }
    for (std::size_t at = statement.find('?'); at != std::string_view::npos; at = statement.find('?', at + 1)) {
        std::string_view before = statement.substr(0, at);
        auto trim_end = [&] {
            while (!before.empty() && is_blank(before.back())) before.remove_suffix(1);
        };
        trim_end();
        while (!before.empty() && std::string_view("(, !<=>").find(before.back()) != std::string_view::npos)
            before.remove_suffix(1);
        trim_end();
        const std::string tail = lower_ascii(before.substr(before.size() >= 5 ? before.size() - 5 : 0));
        if (tail.ends_with(" in") || tail.ends_with(" like")) {
            before = before.substr(0, before.rfind(' '));
            trim_end();
        }
        std::size_t start = before.size();
        while (start > 0 && name_char(static_cast<unsigned char>(before[start - 1]))) --start;
        std::string_view name = before.substr(start);
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
        while (!name.empty() && (name.front() == '`' || name.front() == '"')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == '`' || name.back() == '"')) name.remove_suffix(1);
        names.emplace_back(name);
    }
    return names;
}

// JSON nested deeper than this is masked as text: the reader and writer recurse.
constexpr std::size_t body_depth_limit = 128;

bool nests_within(std::string_view body, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

namespace {
std::uint64_t next_secrets_serial() {
    static std::atomic<std::uint64_t> serial = 0;
    return ++serial;
}
} // namespace

KnownSecrets::KnownSecrets() : serial_(next_secrets_serial()) {}

KnownSecrets::KnownSecrets(const std::vector<std::string>& texts) : serial_(next_secrets_serial()) {
    for (const auto& text : texts) {
        if (text.size() >= 8) texts_.push_back(text);
    }
}

bool is_sensitive_name(std::string_view name) {
    if (!may_be_sensitive_name(name)) return false;
    // Undecided counts as sensitive.
    return sensitive_name().found_in(name).value_or(true);
}

std::string mask_text(const KnownSecrets& secrets, std::string_view text) {
    auto masked = try_mask_text(secrets, text);
    return masked ? std::move(*masked) : std::string(masked_text);
}

std::string mask_url(const KnownSecrets& secrets, std::string_view url) {
    const auto mark = url.find('?');
    if (mark == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, mark + 1)) + mask_query(secrets, url.substr(mark + 1));
}

std::string mask_query(const KnownSecrets& secrets, std::string_view query) {
    std::string out;
    bool first = true;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!first) out += '&';
        first = false;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            out += piece;
        } else {
            const std::string_view key = piece.substr(0, eq);
            out += key;
            out += '=';
            out += is_sensitive_name(normalize_form_key(key)) ? std::string(masked_text)
                                                               : mask_text(secrets, piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

namespace {

// How a header's value is masked, by its name in lower case.
enum class HeaderMask : std::uint8_t { whole, url, text };

HeaderMask header_mask_of(std::string_view lower) {
    if (lower == "cookie" || lower == "set-cookie" || lower == "authorization" || lower == "proxy-authorization" ||
        lower.find("csrf") != std::string_view::npos || lower.find("xsrf") != std::string_view::npos ||
        is_sensitive_name(lower))
        return HeaderMask::whole;
    if (lower == "referer" || lower == "location") return HeaderMask::url;
    return HeaderMask::text;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Every trace asks about the same few dozen header names, and most header values come again with
// every request of a browser or an app (its agent, what it accepts, the answer's type): each
// thread keeps how it masks short names, and what the last few hundred short values masked to,
// for the one set of secrets it masked them with last.
struct KnownHeaders {
    std::unordered_map<std::string, HeaderMask> names;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> values;
    std::uint64_t serial = 0;
};

KnownHeaders& known_headers() {
    thread_local KnownHeaders* known = nullptr;
    if (known) return *known;
    // Made from the usual pages with the thread's note to free it at its end: both live as long as
    // the thread, and among the records being masked would each hold a page of them.
    AllocateFrom kept(ThreadPages::usual);
    thread_local KnownHeaders headers;
    known = &headers;
    return headers;
}

HeaderMask known_header_mask(const std::string& lower) {
    static constexpr std::size_t most = 512;
    static constexpr std::size_t longest = 64;
    if (lower.size() > longest) return header_mask_of(lower);
    auto& known = known_headers().names;
    if (auto found = known.find(lower); found != known.end()) return found->second;
    const auto mask = header_mask_of(lower);
    if (known.size() >= most) known.clear();
    known.emplace(lower, mask);
    return mask;
}

// The proxy's own ids are new with every request: kept, they would only push out the values that come again.
bool value_is_new_each_request(std::string_view lower_name) {
    return lower_name == proxy::request_id_header || lower_name == "traceparent";
}

std::string masked_header_value(const KnownSecrets& secrets, std::string_view lower_name, std::string_view value) {
    static constexpr std::size_t most = 256;
    static constexpr std::size_t longest = 256;
    if (value.size() > longest || value_is_new_each_request(lower_name)) return mask_text(secrets, value);
    auto& headers = known_headers();
    auto& known = headers.values;
    if (headers.serial != secrets.serial()) {
        known.clear();
        headers.serial = secrets.serial();
    }
    if (auto found = known.find(value); found != known.end()) return found->second;
    auto masked = mask_text(secrets, value);
    if (known.size() >= most) known.clear();
    known.emplace(std::string(value), masked);
    return masked;
}

} // namespace

void forget_masked_headers() {
    auto& headers = known_headers();
    decltype(headers.names)().swap(headers.names);
    decltype(headers.values)().swap(headers.values);
}

HeaderPairs mask_headers(const KnownSecrets& secrets, const HeaderPairs& headers) {
    HeaderPairs out;
    out.reserve(headers.size());
    std::string lower;
    for (const auto& [name, value] : headers) {
        lower.assign(name);
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        switch (known_header_mask(lower)) {
        case HeaderMask::whole: out.emplace_back(name, masked_text); break;
        case HeaderMask::url: out.emplace_back(name, mask_url(secrets, value)); break;
        case HeaderMask::text: out.emplace_back(name, masked_header_value(secrets, lower, value)); break;
        }
    }
    return out;
}

namespace {

// Bodies masked lately and what they became: a file or page answered again and again is masked
// once, where every answer took a pass over each of its bytes. One table for every thread, as the
// monitor's tasks move between them; a short body costs less to mask than to look up.
struct MaskedBody {
    std::uint64_t serial = 0;
    std::string type;
    BodyText body;
    BodyText masked;  // `body` itself when masking changed nothing
};
struct MaskedBodies {
    std::mutex lock;
    std::deque<MaskedBody> kept;  // the newest last
    std::size_t bytes = 0;
};
constexpr std::size_t memo_shortest = 1024;
constexpr std::size_t memo_longest = 1 << 20;
constexpr std::size_t memo_entries = 32;
constexpr std::size_t memo_bytes = 8 << 20;

MaskedBodies& masked_bodies() {
    static MaskedBodies bodies;
    return bodies;
}

std::string mask_body_as(const KnownSecrets& secrets, const std::string& type, std::string_view body);

} // namespace

void forget_masked_bodies() {
    std::deque<MaskedBody> gone;
    auto& memo = masked_bodies();
    std::lock_guard lock(memo.lock);
    gone.swap(memo.kept);
    memo.bytes = 0;
}

BodyText mask_body(const KnownSecrets& secrets, std::optional<std::string_view> content_type, BodyText body) {
    if (!body) return body;
    std::string type = lower_ascii(content_type.value_or(""));
    const std::string_view given(*body);
    if (given.size() < memo_shortest || given.size() > memo_longest) {
        auto masked = mask_body_as(secrets, type, given);
        if (masked == given) return body;
        return std::make_shared<const std::string>(std::move(masked));
    }
    auto& memo = masked_bodies();
    {
        std::lock_guard lock(memo.lock);
        for (auto it = memo.kept.rbegin(); it != memo.kept.rend(); ++it) {
            // Bodies of the same length are few, and two of them differ early as a rule: no hash of
            // the whole body first.
            if (it->body->size() == given.size() && it->serial == secrets.serial() && it->type == type &&
                *it->body == given)
                return it->masked;
        }
    }
    auto masked = mask_body_as(secrets, type, given);
    std::vector<MaskedBody> gone;
    BodyText out;
    {
        // Kept past the request that brought it: from the pages that stay. The traces of the
        // requests that answer it again share this copy.
        AllocateFrom kept(ThreadPages::usual);
        auto copy = std::make_shared<const std::string>(given);
        out = masked == given ? copy : std::make_shared<const std::string>(std::move(masked));
        MaskedBody entry{secrets.serial(), std::move(type), std::move(copy), out};
        const auto size = entry.body->size() + (entry.masked == entry.body ? 0 : entry.masked->size());
        std::lock_guard lock(memo.lock);
        memo.kept.push_back(std::move(entry));
        memo.bytes += size;
        while (memo.kept.size() > memo_entries || memo.bytes > memo_bytes) {
            const auto& oldest = memo.kept.front();
            memo.bytes -= oldest.body->size() + (oldest.masked == oldest.body ? 0 : oldest.masked->size());
            gone.push_back(std::move(memo.kept.front()));
            memo.kept.pop_front();
        }
    }
    return out;
}

namespace {

std::string mask_body_as(const KnownSecrets& secrets, const std::string& type, std::string_view body) {
    if (type.find("json") != std::string::npos && nests_within(body, body_depth_limit)) {
        auto value = codec::parse_json(body).value_or(nlohmann::json::value_t::discarded);
        if (!value.is_discarded()) {
            mask_json_value(secrets, value);
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    if (type.find("x-www-form-urlencoded") != std::string::npos) return mask_query(secrets, body);
    if (type.find("multipart/form-data") != std::string::npos) {
        auto masked = multipart_field().replace_all(body, [&](const PatternMatch& m) {
            const std::string value =
                is_sensitive_name(m.group(2)) ? std::string(masked_text) : mask_text(secrets, m.group(3));
            return std::string(m.group(1)) + value + std::string(m.group(4));
        });
        return masked ? std::move(*masked) : std::string(masked_text);
    }
    return mask_text(secrets, body);
}

} // namespace

namespace {

// A member goes whole when its name says secret, unless it is an object with a name that doesn't.
template <class Member>
void mask_member(const KnownSecrets& secrets, std::string_view key, Member& member) {
    if (member.is_null()) return;
    bool all_sensitive = member.is_object();
    if (member.is_object()) {
        for (auto inner = member.begin(); inner != member.end(); ++inner) {
            if (!is_sensitive_name(inner.key())) all_sensitive = false;
        }
    }
    if (is_sensitive_name(key) && (!member.is_object() || all_sensitive)) member = std::string(masked_text);
    else mask_json_value(secrets, member);
}

template <class Json>
void mask_value(const KnownSecrets& secrets, Json& value) {
    if (value.is_string()) {
        value = mask_text(secrets, value.template get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& element : value) mask_value(secrets, element);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) mask_member(secrets, it.key(), it.value());
    }
}

} // namespace

void mask_json_value(const KnownSecrets& secrets, nlohmann::json& value) { mask_value(secrets, value); }
void mask_json_value(const KnownSecrets& secrets, nlohmann::ordered_json& value) { mask_value(secrets, value); }

void mask_json_map(const KnownSecrets& secrets, JsonMap& map) {
    for (auto& [key, member] : map) mask_member(secrets, key, member);
}

void mask_json_map(const KnownSecrets& secrets, AttrMap& map) {
    for (auto& [key, member] : map) mask_member(secrets, key, member);
}

std::string mask_sql(const KnownSecrets& secrets, std::string_view statement) {
    const std::string masked = mask_text(secrets, statement);
    const std::string lower = lower_ascii(masked);
    const auto shape = insert_shape(lower);
    if (!shape) return masked;
    const auto columns = column_list(masked, *shape);
    std::vector<bool> sensitive;
    bool any = false;
    for (const auto& column : columns) {
        sensitive.push_back(is_sensitive_name(column));
        any = any || sensitive.back();
    }
    if (!any) return masked;

    std::string out(masked.substr(0, shape->values));
    std::size_t copied = shape->values, value_start = 0, depth = 0, index = 0;
    char quote = 0;
    for (std::size_t i = shape->values; i < masked.size(); ++i) {
        const char c = masked[i];
        if (quote) {
            if (c == quote) {
                if (i + 1 < masked.size() && masked[i + 1] == quote) ++i;
                else quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            if (depth == 0) {
                out.append(masked, copied, i + 1 - copied);
                copied = i + 1;
                depth = 1;
                index = 0;
                value_start = i + 1;
            } else {
                ++depth;
            }
        } else if ((c == ')' || c == ',') && depth == 1) {
            const std::string_view value = std::string_view(masked).substr(value_start, i - value_start);
            const std::string_view trimmed = trim(value);
            if (index < sensitive.size() && sensitive[index] && !trimmed.empty()) {
                std::size_t lead = 0;
                while (lead < value.size() && is_blank(value[lead])) ++lead;
                out.append(value.substr(0, lead));
                out += (trimmed.front() == '\'' || trimmed.front() == '"') ? "'[masked]'" : std::string(masked_text);
            } else {
                out.append(value);
            }
            out += c;
            copied = i + 1;
            ++index;
            value_start = i + 1;
            if (c == ')') depth = 0;
        } else if (c == ')' && depth > 1) {
            --depth;
        }
    }
    out.append(masked, std::min(value_start > copied ? value_start : copied, masked.size()), std::string::npos);
    return out;
}

nlohmann::ordered_json mask_bindings(const KnownSecrets& secrets, std::string_view statement,
                                     const nlohmann::ordered_json& bindings) {
    nlohmann::ordered_json out = bindings;
    if (!bindings.is_array()) {
        mask_json_value(secrets, out);
        return out;
    }
    const auto names = binding_column_names(statement);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i < names.size() && !names[i].empty() && is_sensitive_name(names[i])) out[i] = std::string(masked_text);
        else mask_json_value(secrets, out[i]);
    }
    return out;
}

ExecutionEvent mask_event(const KnownSecrets& secrets, ExecutionEvent event) {
    if (event.kind == "query") {
        if (auto bindings = event.attrs.find("bindings"); bindings != event.attrs.end()) {
            std::string statement;
            if (auto sql = event.attrs.find("sql"); sql != event.attrs.end() && sql->second.is_string())
                statement = sql->second.get<std::string>();
            else if (event.name) statement = *event.name;
            auto masked = mask_bindings(secrets, statement, bindings->second);
            if (masked != bindings->second) event.attrs.erase("text");
            event.attrs["bindings"] = std::move(masked);
        }
        if (auto text = event.attrs.find("text"); text != event.attrs.end() && text->second.is_string())
            text->second = mask_sql(secrets, text->second.get<std::string>());
    }
    mask_json_map(secrets, event.attrs);
    if (event.name) {
        if (event.kind == "query") event.name = mask_sql(secrets, *event.name);
        else if (event.kind == "http") event.name = mask_url(secrets, *event.name);
        else event.name = mask_text(secrets, *event.name);
    }
    return event;
}

ExecutionDetail mask_execution(const KnownSecrets& secrets, ExecutionDetail execution) {
    mask_json_map(secrets, execution.fields);
    for (auto& event : execution.events) event = mask_event(secrets, std::move(event));
    execution.name = mask_trace_path(secrets, execution.name);
    return execution;
}

std::string mask_trace_path(const KnownSecrets& secrets, std::string_view path) {
    return mask_text(secrets, mask_url(secrets, path));
}

} // namespace wyvel::monitor
