/*
 * Presents the strict reader's tokens as the calls a decoder makes on a source: peek at a kind,
 * take a value, step through members and elements. The take calls don't check the token against
 * the kind asked for, so peek comes first. Failures end up in error_, which keeps the first one:
 * syntax errors are copied from the reader, data errors are raised here with the reader's current
 * position.
 */
#include "core/codec/json_source.hpp"

#include "core/codec/json_value.hpp"

namespace wyvel::codec {

// Returns false so that callers can chain it after a failed reader call with ||. An error recorded
// earlier, a data error included, isn't replaced.
bool TextSource::syntax_failed() {
    if (error_.message.empty()) {
        error_.kind = ErrorKind::syntax;
        error_.message = reader_.error().message;
        error_.position = reader_.error().position;
    }
    return false;
}

bool TextSource::take(Token& token) { return reader_.next(token) || syntax_failed(); }

bool TextSource::peek(ValueKind& kind) {
    TokenKind token{};
    if (!reader_.peek(token)) return syntax_failed();
    switch (token) {
    case TokenKind::begin_object: kind = ValueKind::object; return true;
    case TokenKind::begin_array: kind = ValueKind::array; return true;
    case TokenKind::string: kind = ValueKind::string; return true;
    case TokenKind::number: kind = ValueKind::number; return true;
    case TokenKind::boolean: kind = ValueKind::boolean; return true;
    case TokenKind::null: kind = ValueKind::null; return true;
    case TokenKind::end_object:
    case TokenKind::end_array:
    case TokenKind::key:
    case TokenKind::end: break;
    }
    // The reader hands out only values where a value is due; anything else is a codec fault.
    return fail_data("expected a value");
}

bool TextSource::take_null() { return take(token_); }

bool TextSource::take_bool(bool& out) {
    if (!take(token_)) return false;
    out = token_.boolean;
    return true;
}

bool TextSource::take_number(Number& out) {
    if (!take(token_)) return false;
    // An integer past 64 bits is a floating-point number here, as in a parsed value.
    out.kind = token_.number == NumberKind::big_integer ? NumberKind::floating : token_.number;
    out.int_value = token_.int_value;
    out.uint_value = token_.uint_value;
    out.float_value = token_.float_value;
    out.text = token_.text;
    return true;
}

bool TextSource::take_string(std::string_view& out) {
    if (!take(token_)) return false;
    out = token_.text;
    return true;
}

bool TextSource::begin_object() { return take(token_); }
bool TextSource::begin_array() { return take(token_); }

// The closing brace is taken here, so more == false also means the object is closed. The member's
// value must be taken or skipped before the next call, or its token would be read here as the end.
bool TextSource::next_key(std::string_view& key, bool& more) {
    if (!take(token_)) return false;
    more = token_.kind == TokenKind::key;
    if (more) key = token_.text;
    return true;
}

bool TextSource::next_element(bool& more) {
    TokenKind kind{};
    // Peeks so that an element stays for the caller to take: for [1] the first call leaves the 1,
    // the second takes the bracket.
    if (!reader_.peek(kind)) return syntax_failed();
    more = kind != TokenKind::end_array;
    return more || take(token_);
}

bool TextSource::skip() { return reader_.skip_value() || syntax_failed(); }

bool TextSource::take_raw(std::string& out) {
    std::string_view raw;
    if (!reader_.raw_value(raw)) return syntax_failed();
    out.assign(raw);
    return true;
}

template <class J>
bool TextSource::build(J& out) {
    std::string repeated;
    // Tokens come through take(), so a reader failure is already recorded when this returns false;
    // a failure without one still needs an error.
    if (detail::build_value(out, token_, [&](Token& token) { return take(token); }, false, repeated)) return true;
    return reader_.failed() ? false : fail_data("expected a value");
}

bool TextSource::take_value(nlohmann::json& out) { return build(out); }
bool TextSource::take_held(nlohmann::ordered_json& out) { return build(out); }

bool TextSource::refuse_enum(bool wrong_map) {
    // Must be read before refuse_next(), which makes the reader fail; an error recorded earlier
    // keeps its column.
    const bool first = !reader_.failed() && error_.message.empty();
    if (!reader_.failed()) reader_.refuse_next("expected value", false);
    const bool result = syntax_failed();
    // The client's readers count the byte that starts the refused value, as for any value that
    // can't start there.
    if (first && !wrong_map && error_.position && error_.position->byte_column) ++*error_.position->byte_column;
    return result;
}

bool TextSource::refuse_extra() {
    if (!reader_.failed()) reader_.refuse_next("trailing characters", true);
    return syntax_failed();
}

// An empty message stands for "no error yet", so the message passed in must not be empty.
bool TextSource::fail_data(std::string message) {
    if (error_.message.empty()) {
        error_.kind = ErrorKind::data;
        error_.message = std::move(message);
        error_.position = reader_.position();
    }
    return false;
}

bool TextSource::fail_sentence(std::string message) {
    // Tested before fail_data() fills in the message, so a later call can't mark an earlier error.
    if (error_.message.empty()) error_.sentence = true;
    return fail_data(std::move(message));
}

// Scalars are taken first, both to describe them and to move the position past them: a refused 12
// at the start is reported at column 2.
bool TextSource::refuse_type(std::string_view expected) {
    ValueKind kind{};
    if (!peek(kind)) return false;
    std::string unexpected;
    switch (kind) {
    case ValueKind::null:
        if (!take_null()) return false;
        unexpected = "null";
        break;
    case ValueKind::boolean: {
        bool b;
        if (!take_bool(b)) return false;
        unexpected = describe_bool(b);
        break;
    }
    case ValueKind::number: {
        Number n;
        if (!take_number(n)) return false;
        unexpected = describe_number(n);
        break;
    }
    case ValueKind::string: {
        std::string_view s;
        if (!take_string(s)) return false;
        unexpected = describe_string(s);
        break;
    }
    case ValueKind::array: unexpected = "sequence"; break;
    case ValueKind::object: unexpected = "map"; break;
    }
    const bool first = error_.message.empty();
    fail_data(invalid_type(unexpected, expected));
    // Nothing of an array or object was read: the client's readers count its bracket.
    const bool bracket = kind == ValueKind::array || kind == ValueKind::object;
    if (first && bracket && error_.position && error_.position->byte_column) ++*error_.position->byte_column;
    return false;
}

bool TextSource::finish() { return reader_.finish() || syntax_failed(); }

// The caller's path must still hold the steps to the failure at this point. The error is moved
// out, so call this once.
CodecError TextSource::take_error() {
    error_.path = path;
    return std::move(error_);
}

} // namespace wyvel::codec
