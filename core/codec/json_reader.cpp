/*
 * A pull parser that checks JSON text and hands it out one token at a time, without building a
 * tree. next calls peek, which uses state_ and stack_ to decide which token may come next, then
 * reads that token's body and sets the state that follows. Errors go through fail, which keeps the
 * first one and makes later peek and next calls return false. skip_value and raw_value run the
 * same token loop with skipping_ set, so passed-over input still has its syntax checked but is not
 * decoded. finish belongs after the last value, to confirm that nothing but whitespace remains.
 */
#include "core/codec/json_reader.hpp"

#include "core/base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace wyvel::codec {
namespace {

// Which EOF text is reported depends on where the input stops: a missing key, colon, comma or
// closing bracket names the container, while a missing value after a colon or comma reports
// eof_value.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_comma_or_brace = "expected `,` or `}`";
constexpr std::string_view expected_comma_or_bracket = "expected `,` or `]`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a character that is not a hex digit, which read_hex4 turns into an
// error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // Past the end this yields 0x100, which lies outside every byte range tested below, so a
    // truncated sequence fails without separate length checks.
    auto byte = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100; };
    auto tail = [&](std::size_t k) { unsigned b = byte(k); return b >= 0x80 && b <= 0xBF; };
    unsigned b0 = byte(i);
    // Lead bytes C0 and C1 are left out because they could only start overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        unsigned b1 = byte(i + 1);
        // Only the second byte's range varies with the lead: E0 needs at least A0 to rule out
        // overlong forms, and ED stops at 9F to rule out surrogates.
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
        return b1 >= lo && b1 <= hi && tail(i + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        unsigned b1 = byte(i + 1);
        // F0 needs at least 90 to rule out overlong forms, and F4 stops at 8F to stay within
        // U+10FFFF.
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return b1 >= lo && b1 <= hi && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

// from_chars reports both overflow and underflow as out of range; only overflow is an error.
bool overflows(std::string_view raw) {
    std::size_t i = raw.front() == '-' ? 1 : 0;
    long long int_digits = 0, leading_fraction_zeros = 0;
    bool seen_nonzero = false;
    for (; i < raw.size() && is_digit(raw[i]); ++i) {
        if (raw[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_digits;
    }
    if (i < raw.size() && raw[i] == '.') {
        for (++i; i < raw.size() && is_digit(raw[i]); ++i) {
            if (seen_nonzero) continue;
            if (raw[i] == '0') ++leading_fraction_zeros;
            else seen_nonzero = true;
        }
    }
    // With no nonzero digit the value is zero whatever the exponent, so it cannot overflow.
    if (!seen_nonzero) return false;
    long long exponent = 0;
    if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
        ++i;
        bool negative = i < raw.size() && raw[i] == '-';
        if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) ++i;
        for (; i < raw.size(); ++i) {
            // Digits stop being added once the exponent reaches 1'000'000'000, which keeps a very
            // long exponent from overflowing the long long.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (raw[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // For 1e400 this is 1 - 1 + 400 = 400, an overflow. For 0.001e-400 it is -400 - 2 - 1 = -403,
    // an underflow.
    long long magnitude = int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_fraction_zeros - 1;
    return magnitude > 0;
}

} // namespace

// Scans from the start of the text, so the cost grows with the offset; the reader tracks only pos_
// and pays for this when a position is asked for or an error is recorded.
Position position_at(std::string_view text, std::size_t offset) {
    Position p;
    std::size_t line_start = 0;
    if (offset > text.size()) offset = text.size();
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < offset; ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so column advances once per character
        // while byte_column counts bytes.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++p.column;
    }
    p.byte_column = offset - line_start;
    return p;
}

JsonReader::JsonReader(std::string_view text) : text_(text) {}

Position JsonReader::position() const { return position_at(text_, pos_); }

// Keeps only the first error, so a later failure cannot hide the cause. It always returns false,
// which lets callers write return fail(...). Offsets are mostly pos_ + 1, so that the column count
// includes the offending character.
bool JsonReader::fail(std::string_view message, std::size_t offset) {
    if (!failed_) {
        failed_ = true;
        error_.message = std::string(message);
        error_.position = position_at(text_, offset);
    }
    return false;
}

// Lets a caller reject what comes next with its own message. Whitespace is skipped first so the
// position refers to the next token; after moves it one byte further, except at the end of input.
bool JsonReader::refuse_next(std::string_view message, bool after) {
    skip_whitespace();
    return fail(message, after && !at_end() ? pos_ + 1 : pos_);
}

void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Decides from the first byte alone and does not advance. A misspelled literal such as trux is
// therefore still classified as a boolean here and fails later in read_literal.
bool JsonReader::classify_value(TokenKind& kind) {
    if (at_end()) return fail(eof_value, text_.size());
    switch (text_[pos_]) {
    case '{': kind = TokenKind::begin_object; return true;
    case '[': kind = TokenKind::begin_array; return true;
    case '"': kind = TokenKind::string; return true;
    case 't':
    case 'f': kind = TokenKind::boolean; return true;
    case 'n': kind = TokenKind::null; return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': kind = TokenKind::number; return true;
    default: return fail(expected_value, pos_ + 1);
    }
}

// Finds the kind of the next token and leaves pos_ on its first byte, consuming the whitespace,
// colon or comma before it. The result is cached because a second run would look for that
// separator again.
bool JsonReader::peek(TokenKind& kind) {
    if (failed_) return false;
    if (has_peek_) {
        kind = peeked_;
        return true;
    }
    skip_whitespace();
    switch (state_) {
    case State::value:
        if (!classify_value(kind)) return false;
        break;
    case State::first_element:
        if (at_end()) return fail(eof_list, text_.size());
        if (text_[pos_] == ']') kind = TokenKind::end_array;
        else if (!classify_value(kind)) return false;
        break;
    case State::first_member:
        if (at_end()) return fail(eof_object, text_.size());
        if (text_[pos_] == '}') kind = TokenKind::end_object;
        else if (text_[pos_] == '"') kind = TokenKind::key;
        else return fail(key_must_be_string, pos_ + 1);
        break;
    case State::colon:
        if (at_end()) return fail(eof_object, text_.size());
        if (text_[pos_] != ':') return fail(expected_colon, pos_ + 1);
        ++pos_;
        skip_whitespace();
        if (!classify_value(kind)) return false;
        break;
    case State::after_value: {
        // stack_ holds one flag per open container, true for an object. after_scalar selects this
        // state only when the stack is not empty, so back() is valid.
        const bool object = stack_.back();
        const char close = object ? '}' : ']';
        if (at_end()) return fail(object ? eof_object : eof_list, text_.size());
        if (text_[pos_] == close) {
            kind = object ? TokenKind::end_object : TokenKind::end_array;
            break;
        }
        if (text_[pos_] != ',') {
            return fail(object ? expected_comma_or_brace : expected_comma_or_bracket, pos_ + 1);
        }
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail(eof_value, text_.size());
        // The comma is already consumed, so a closing bracket here means input such as [1,].
        if (text_[pos_] == close) return fail(trailing_comma, pos_ + 1);
        if (object) {
            if (text_[pos_] != '"') return fail(key_must_be_string, pos_ + 1);
            kind = TokenKind::key;
        } else if (!classify_value(kind)) {
            return false;
        }
        break;
    }
    case State::done:
        if (!at_end()) return fail(trailing_characters, pos_ + 1);
        kind = TokenKind::end;
        break;
    }
    peeked_ = kind;
    has_peek_ = true;
    return true;
}

// Also used after a closing bracket, once the container is popped, because a finished container is
// a finished value to its parent.
void JsonReader::after_scalar() { state_ = stack_.empty() ? State::done : State::after_value; }

// Consumes one token. kind is set before the body is read, so the token's contents count only when
// this returns true. After the top-level value it returns end, and does so again on further calls.
bool JsonReader::next(Token& token) {
    TokenKind kind{};
    if (!peek(kind)) return false;
    has_peek_ = false;
    token.kind = kind;
    switch (kind) {
    case TokenKind::begin_object:
    case TokenKind::begin_array:
        // Checked before the push, so at most max_depth containers are open during normal reading.
        // Skipped values are exempt: they are walked by a loop, with nesting held in stack_ and
        // not in the call stack.
        if (!skipping_ && stack_.size() >= max_depth) return fail(recursion_limit, pos_ + 1);
        ++pos_;
        stack_.push_back(kind == TokenKind::begin_object);
        state_ = kind == TokenKind::begin_object ? State::first_member : State::first_element;
        return true;
    case TokenKind::end_object:
    case TokenKind::end_array:
        ++pos_;
        stack_.pop_back();
        after_scalar();
        return true;
    case TokenKind::key:
        if (!read_string(token)) return false;
        state_ = State::colon;
        return true;
    case TokenKind::string:
        if (!read_string(token)) return false;
        after_scalar();
        return true;
    case TokenKind::number:
        if (!read_number(token)) return false;
        after_scalar();
        return true;
    case TokenKind::boolean:
        token.boolean = text_[pos_] == 't';
        if (!read_literal(token.boolean ? "true" : "false")) return false;
        after_scalar();
        return true;
    case TokenKind::null:
        if (!read_literal("null")) return false;
        after_scalar();
        return true;
    case TokenKind::end:
        return true;
    }
    return false;
}

// Does not look past the word: in truex the literal is accepted and the x is rejected by the next
// peek.
bool JsonReader::read_literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (pos_ + i >= text_.size()) return fail(eof_value, text_.size());
        if (text_[pos_ + i] != word[i]) return fail(expected_ident, pos_ + i + 1);
    }
    pos_ += word.size();
    return true;
}

bool JsonReader::read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return fail(eof_string, text_.size());
        int v = hex_value(text_[pos_]);
        ++pos_;
        // pos_ has already moved past the bad digit, so it matches the pos_ + 1 used elsewhere.
        if (v < 0) return fail(invalid_escape, pos_);
        out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
}

// After "\u": one code point, or a surrogate pair written as two escapes.
bool JsonReader::read_unicode_escape(bool decode) {
    std::uint32_t cp;
    if (!read_hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, so one that comes first is
    // rejected.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(invalid_code_point, pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (at_end()) return fail(eof_string, text_.size());
        if (text_[pos_] != '\\') return fail(unexpected_end_of_hex_escape, pos_ + 1);
        ++pos_;
        if (at_end()) return fail(eof_string, text_.size());
        if (text_[pos_] != 'u') return fail(unexpected_end_of_hex_escape, pos_ + 1);
        ++pos_;
        std::uint32_t low;
        if (!read_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail(lone_leading_surrogate, pos_);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (decode) append_utf8(scratch_, cp);
    return true;
}

// Starts on the opening quote and ends after the closing one. Text without escapes is taken
// straight from the input; scratch_ is filled only once an escape appears. While skipping, the
// same checks run but token.text is not set.
bool JsonReader::read_string(Token& token) {
    const bool decode = !skipping_;
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    std::size_t run = pos_;  // start of the characters not yet copied to scratch_
    bool escaped = false;
    if (decode) scratch_.clear();
    for (;;) {
        if (at_end()) return fail(eof_string, text_.size());
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            if (decode) {
                if (escaped) {
                    scratch_.append(text_.substr(run, pos_ - run));
                    token.text = scratch_;
                } else {
                    token.text = text_.substr(start, pos_ - start);
                }
            }
            ++pos_;
            return true;
        }
        if (c == '\\') {
            // Copies the plain characters before the escape. For ab\ncd, ab is copied here, the
            // newline is added below, and cd follows at the closing quote, because run restarts
            // after each escape.
            if (decode) scratch_.append(text_.substr(run, pos_ - run));
            escaped = true;
            ++pos_;
            if (at_end()) return fail(eof_string, text_.size());
            const char e = text_[pos_++];
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u':
                if (!read_unicode_escape(decode)) return false;
                break;
            default: return fail(invalid_escape, pos_);
            }
            if (plain != 0 && decode) scratch_ += plain;
            run = pos_;
        } else if (c < 0x20) {
            // Raw control characters below 0x20, including newline and tab, must be written as
            // escapes.
            return fail(control_character, pos_ + 1);
        } else if (c < 0x80) {
            ++pos_;
        } else {
            std::size_t n = utf8_sequence(text_, pos_);
            if (n == 0) return fail(invalid_code_point, pos_ + 1);
            pos_ += n;
        }
    }
}

// Checks the JSON grammar by hand first, since from_chars accepts forms that JSON forbids, such as
// leading zeros. Integers that fit are built exactly along the way; the rest are converted as
// doubles.
bool JsonReader::read_number(Token& token) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end()) return fail(eof_value, text_.size());
    std::uint64_t magnitude = 0;
    bool too_big = false;
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero must stand alone, so 01 is rejected while 0, 0.5 and 0e1 pass.
        if (!at_end() && is_digit(text_[pos_])) return fail(invalid_number, pos_ + 1);
    } else if (is_digit(text_[pos_])) {
        for (; !at_end() && is_digit(text_[pos_]); ++pos_) {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying so the sum cannot wrap. With magnitude 1844674407370955161,
            // a digit of 5 just reaches the uint64 maximum and 6 sets too_big. The flag stays set,
            // and magnitude is not used after that.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_big = true;
            else magnitude = magnitude * 10 + d;
        }
    } else {
        return fail(invalid_number, pos_ + 1);
    }
    bool floating = false;
    if (!at_end() && text_[pos_] == '.') {
        floating = true;
        ++pos_;
        if (at_end()) return fail(eof_value, text_.size());
        if (!is_digit(text_[pos_])) return fail(invalid_number, pos_ + 1);
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        floating = true;
        ++pos_;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (at_end()) return fail(eof_value, text_.size());
        if (!is_digit(text_[pos_])) return fail(invalid_number, pos_ + 1);
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    token.text = text_.substr(start, pos_ - start);
    // While skipping, the range is not checked, so a skipped 1e400 passes although reading it
    // would fail.
    if (skipping_) return true;

    constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!floating && !too_big) {
        // -0 is the float negative zero, as an integer member's message then shows.
        if (negative && magnitude != 0 && magnitude <= int64_max + 1) {
            token.number = NumberKind::int64;
            // The magnitude 9223372036854775808 does not fit in int64 before negation, so the
            // minimum is assigned directly.
            token.int_value = magnitude == int64_max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
            token.float_value = static_cast<double>(token.int_value);
            return true;
        }
        if (!negative) {
            // Readers must check number before using int_value: above int64_max only uint_value
            // holds the integer exactly.
            token.number = magnitude <= int64_max ? NumberKind::int64 : NumberKind::uint64;
            token.int_value = static_cast<std::int64_t>(magnitude);
            token.uint_value = magnitude;
            token.float_value = static_cast<double>(magnitude);
            return true;
        }
    }
    token.number = floating ? NumberKind::floating : NumberKind::big_integer;
    double value = 0;
    // Reached by fractions, exponents, -0 and integers outside the 64-bit ranges. from_chars
    // ignores the locale, so the decimal separator is always a point.
    auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        if (overflows(token.text)) return fail(number_out_of_range, pos_);
        // from_chars leaves value unchanged when out of range, so an underflow such as -1e-400 is
        // set to a zero with the right sign here.
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(value)) {
        return fail(number_out_of_range, pos_);
    }
    token.float_value = value;
    return true;
}

// Passes over one whole value. Closing brackets, keys and the end of input are refused because no
// value starts there.
bool JsonReader::skip_value() {
    TokenKind kind{};
    if (!peek(kind)) return false;
    switch (kind) {
    case TokenKind::end_object:
    case TokenKind::end_array:
    case TokenKind::key:
    case TokenKind::end: return fail(expected_value, pos_ + 1);
    default: break;
    }
    const std::size_t base = stack_.size();
    Token token;
    skipping_ = true;
    bool ok = next(token);
    while (ok && stack_.size() > base) ok = next(token);
    // Reset on failure as well, since the loop ends with ok false instead of returning early.
    skipping_ = false;
    return ok;
}

bool JsonReader::raw_value(std::string_view& raw) {
    TokenKind kind{};
    if (!peek(kind)) return false;
    // peek has already passed the separator and whitespace, so the slice starts at the value's
    // first byte; skip_value then reuses the cached peek and stops right after its last byte.
    const std::size_t start = pos_;
    if (!skip_value()) return false;
    raw = text_.substr(start, pos_ - start);
    return true;
}

bool JsonReader::finish() {
    TokenKind kind{};
    if (!peek(kind)) return false;
    // Another kind here means the document's value has not been fully read yet.
    if (kind != TokenKind::end) return fail(trailing_characters, pos_ + 1);
    return true;
}

} // namespace wyvel::codec
