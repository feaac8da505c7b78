#include "core/pair/links/signals.hpp"

#include "core/codec/json_codec.hpp"

namespace wyvel::pair {

std::string write_signal(const Signal& signal) { return codec::encode_json(signal).dump(); }

Result<Signal> read_signal(std::string_view text) { return codec::read_json<Signal>(text); }

} // namespace wyvel::pair
