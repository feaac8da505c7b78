#pragma once
// A strict pull reader for one JSON document (RFC 8259).
//
// Written by hand: callers need duplicate members refused, a nesting limit, error positions, the raw
// text of a value and fixed error texts, which no packaged JSON library gives together.
// This header and its .cpp stay free of core/base/error.hpp, <expected> and nlohmann: the fuzz target
// builds them with clang, whose <expected> from libstdc++ 12 is unusable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

enum class TokenKind : std::uint8_t {
    begin_object,
    end_object,
    begin_array,
    end_array,
    key,
    string,
    number,
    boolean,
    null,
    end,  // the document is complete and only whitespace follows it
};

enum class NumberKind : std::uint8_t {
    int64,        // an integer in the signed 64-bit range
    uint64,       // an integer above that range that fits 64 unsigned bits
    big_integer,  // an integer beyond both; float_value holds it rounded
    floating,     // a number with a fraction or an exponent
};

struct Token {
    TokenKind kind = TokenKind::end;
    // key and string: the decoded text; number: its raw text. Valid until the reader's next call.
    std::string_view text;
    bool boolean = false;
    NumberKind number = NumberKind::floating;
    std::int64_t int_value = 0;    // NumberKind::int64
    std::uint64_t uint_value = 0;  // NumberKind::uint64
    double float_value = 0;        // every number (integers converted)
};

// Line from 1; column = characters read on that line so far, 0 before the first. JSON text also
// keeps the column in bytes, which is how the client's record readers count it.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    std::optional<std::size_t> byte_column{};
};

struct ReadError {
    std::string message;
    Position position;
};

// Reads tokens one by one. Commas and colons are checked, never returned. The first error sticks:
// every later call fails with it.
class JsonReader {
public:
    // Arrays and objects taken through next() nest at most this deep, the outermost included.
    static constexpr std::size_t max_depth = 127;

    // `text` must outlive the reader: tokens and raw values point into it.
    explicit JsonReader(std::string_view text);

    // The kind of the next token, without taking it (separators before it are taken).
    bool peek(TokenKind& kind);
    bool next(Token& token);
    // Takes one whole value of any kind, checking its syntax but building nothing: no nesting limit,
    // and numbers are not range-checked.
    bool skip_value();
    // As skip_value(), and gives the exact characters of the value.
    bool raw_value(std::string_view& raw);
    // True when only whitespace follows the document; else "trailing characters".
    bool finish();
    // Fails with `message` before the next character, or just after it; always false.
    bool refuse_next(std::string_view message, bool after);

    bool failed() const { return failed_; }
    const ReadError& error() const { return error_; }
    // After the characters taken so far.
    Position position() const;
    std::size_t depth() const { return stack_.size(); }

private:
    enum class State : std::uint8_t { value, first_element, first_member, colon, after_value, done };

    bool classify_value(TokenKind& kind);
    bool read_string(Token& token);
    bool read_unicode_escape(bool decode);
    bool read_hex4(std::uint32_t& out);
    bool read_number(Token& token);
    bool read_literal(std::string_view word);
    void after_scalar();
    bool fail(std::string_view message, std::size_t offset);
    bool at_end() const { return pos_ >= text_.size(); }
    void skip_whitespace();

    std::string_view text_;
    std::size_t pos_ = 0;
    State state_ = State::value;
    bool has_peek_ = false;
    TokenKind peeked_ = TokenKind::end;
    bool skipping_ = false;
    bool failed_ = false;
    std::vector<bool> stack_;  // true: an object
    std::string scratch_;
    ReadError error_;
};

// The position after the first `offset` bytes of `text`.
Position position_at(std::string_view text, std::size_t offset);

} // namespace wyvel::codec
