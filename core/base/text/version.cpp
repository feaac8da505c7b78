#include "core/base/text/version.hpp"

namespace wyvel {

std::string_view version() { return WYVEL_VERSION; }

} // namespace wyvel
