// Reads each input four ways (token by token, skipped whole, captured raw, and a mix of taking and
// skipping) and aborts when they disagree about the document.

#include "core/codec/json_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using wyvel::codec::JsonReader;
using wyvel::codec::ReadError;
using wyvel::codec::Token;
using wyvel::codec::TokenKind;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_error(const ReadError& a, const ReadError& b) {
    return a.message == b.message && a.position.line == b.position.line && a.position.column == b.position.column;
}

// Errors that only reading value by value can raise.
bool only_when_built(const ReadError& e) {
    return e.message == "recursion limit exceeded" || e.message == "number out of range";
}

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    JsonReader walker(text);
    Token token;
    while (walker.next(token) && token.kind != TokenKind::end) {
        check(walker.depth() <= JsonReader::max_depth);
    }
    check(walker.position().line >= 1);
    check(walker.error().position.column <= size);

    JsonReader skipper(text);
    const bool skipped = skipper.skip_value() && skipper.finish();

    JsonReader capturer(text);
    std::string_view raw;
    const bool captured = capturer.raw_value(raw) && capturer.finish();
    check(skipped == captured);
    if (captured) {
        // The raw text is the document without its surrounding whitespace.
        std::size_t from = 0, to = size;
        while (from < to && is_whitespace(text[from])) ++from;
        while (to > from && is_whitespace(text[to - 1])) --to;
        check(raw == text.substr(from, to - from));
        JsonReader again(raw);
        check(again.skip_value() && again.finish());
    } else {
        check(same_error(skipper.error(), capturer.error()));
    }

    if (!walker.failed()) check(skipped);
    if (walker.failed() && !only_when_built(walker.error())) {
        check(!skipped);
        check(same_error(walker.error(), skipper.error()));
    }
    if (!skipped) check(walker.failed());

    // Take some values token by token and skip others, chosen by the input's own bytes.
    JsonReader mixed(text);
    std::size_t step = 0;
    for (;;) {
        TokenKind kind;
        if (!mixed.peek(kind) || kind == TokenKind::end) break;
        const bool value = kind != TokenKind::key && kind != TokenKind::end_array && kind != TokenKind::end_object;
        const bool skip = value && size > 0 && (static_cast<unsigned char>(text[step++ % size]) & 1) != 0;
        const bool ok = skip ? mixed.skip_value() : mixed.next(token);
        if (!ok) break;
    }
    if (!walker.failed()) check(!mixed.failed());
    if (mixed.failed() && !only_when_built(mixed.error())) check(walker.failed());
    return 0;
}
