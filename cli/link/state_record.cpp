#include "cli/link/state_record.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::cli {

codec::Decoded<WyvelState> read_wyvel_state_json(std::string_view text) { return codec::decode_json<WyvelState>(text); }

codec::Decoded<WyvelState> read_state_value(const nlohmann::json& value) {
    return codec::decode_json_value<WyvelState>(value);
}

} // namespace wyvel::cli
