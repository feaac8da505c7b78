#include "pair/helper_messages.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::pair_helper {

std::string_view role_text(Role role) { return role == Role::host ? "Host" : "Guest"; }

std::string write_devices(const Devices& devices) { return codec::write_json(devices); }

} // namespace wyvel::pair_helper
