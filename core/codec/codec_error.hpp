#pragma once
// The error of reading a record: what went wrong, where in the text and where in the record.

#include "core/base/result.hpp"
#include "core/codec/json_reader.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::codec {

enum class ErrorKind : std::uint8_t {
    syntax,  // the text itself is broken (the API answers 400)
    data,    // well-formed, but it does not fit the record (422)
};

// One step of the path to the failing value: a member name or a position in a list.
struct PathStep {
    std::string name;
    std::size_t index = 0;
    bool is_index = false;

    static PathStep member(std::string name) { return {std::move(name), 0, false}; }
    static PathStep position(std::size_t index) { return {{}, index, true}; }
    bool operator==(const PathStep&) const = default;
};

struct CodecError {
    ErrorKind kind = ErrorKind::data;
    std::string message;
    std::vector<PathStep> path;
    std::optional<Position> position;  // none when read from a parsed value
    bool sentence = false;             // the message is a whole sentence of a record's own

    // Members joined by ".", positions as "[n]" right after their list: `chosen[2].digest`.
    std::string path_text() const;
    // "{path}: " when the path is not empty, the message, then " at line {l} column {c}" when
    // there is a position.
    std::string detail() const;
    // As the client's record readers word a failure: the detail without the member path, its
    // column counted in bytes.
    std::string reader_text() const;
};

template <class T>
using Decoded = std::expected<T, CodecError>;

// An Error whose message is the detail.
Error to_error(const CodecError& error);

} // namespace wyvel::codec
