#include "core/base/error.hpp"

#include <cerrno>

namespace wyvel {

Error system_error(const std::string& subject, std::error_code code) {
    return Error(subject + ": " + code.message(), code);
}

Error errno_error(const std::string& subject) {
    return system_error(subject, std::error_code(errno, std::generic_category()));
}

} // namespace wyvel
