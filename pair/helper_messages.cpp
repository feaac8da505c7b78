#include "pair/helper_messages.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::pair_helper {

std::string_view role_text(Role role) { return role == Role::host ? "Host" : "Guest"; }

Result<ToHelper> read_to_helper(std::string_view text) { return codec::read_json<ToHelper>(text); }

std::string write_from_helper(const FromHelper& message) { return codec::encode_json(message).dump(); }

std::string write_devices(const DevicesRecord& devices) { return codec::encode_json(devices).dump(); }

} // namespace wyvel::pair_helper
