#pragma once
// File extensions and their media types, compiled in.

#include <cstddef>
#include <string_view>

namespace wyvel::proxy {

struct MimeRow {
    std::string_view extension;  // lower case
    std::string_view type;
};

extern const MimeRow mime_rows[];
extern const std::size_t mime_row_count;

// The type of a file name's extension, letter case ignored; "application/octet-stream" for a
// name without one or an unknown one.
std::string_view mime_type_for(std::string_view file_name);

} // namespace wyvel::proxy
