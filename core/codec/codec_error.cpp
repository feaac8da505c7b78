#include "core/codec/codec_error.hpp"

#include <fmt/format.h>

namespace wyvel::codec {

std::string CodecError::path_text() const {
    std::string out;
    for (const PathStep& step : path) {
        if (step.is_index) {
            out += fmt::format("[{}]", step.index);
        } else {
            if (!out.empty()) out += '.';
            out += step.name;
        }
    }
    return out;
}

std::string CodecError::detail() const {
    std::string out = path.empty() ? message : path_text() + ": " + message;
    if (position) out += fmt::format(" at line {} column {}", position->line, position->column);
    return out;
}

std::string CodecError::reader_text() const {
    std::string out = message;
    if (position) out += fmt::format(" at line {} column {}", position->line, position->byte_column.value_or(position->column));
    return out;
}

Error to_error(const CodecError& error) { return Error(error.detail()); }

} // namespace wyvel::codec
