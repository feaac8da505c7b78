#include "core/api/records/pair_messages.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::api::pair {

std::string write_signal(const Signal& signal) { return codec::write_json(signal); }

Result<Signal> read_signal(std::string_view text) { return codec::read_json<Signal>(text); }

std::string write_to_helper(const ToHelper& command) { return codec::write_json(command); }

Result<ToHelper> read_to_helper(std::string_view text) { return codec::read_json<ToHelper>(text); }

std::string write_from_helper(const FromHelper& message) { return codec::write_json(message); }

Result<FromHelper> read_from_helper(std::string_view text) { return codec::read_json<FromHelper>(text); }

} // namespace wyvel::api::pair
