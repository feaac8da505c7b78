#pragma once
// The error of project-file and folder-trust operations. The engine carries it as its `project`
// kind with the status below.

#include <cstdint>
#include <string>
#include <system_error>

namespace wyvel::project {

struct ProjectError {
    enum class Kind : std::uint8_t { invalid, io, conflict };
    Kind kind = Kind::invalid;
    std::string text;      // the sentence for the user
    std::error_code code;  // io only

    // 400, 500, 409.
    std::uint16_t status() const;
};

} // namespace wyvel::project
