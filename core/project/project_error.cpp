#include "core/project/project_error.hpp"

namespace wyvel::project {

std::uint16_t ProjectError::status() const {
    switch (kind) {
    case Kind::invalid: return 400;
    case Kind::io: return 500;
    case Kind::conflict: return 409;
    }
    return 500;
}

} // namespace wyvel::project
