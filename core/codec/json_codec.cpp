/*
 * Turns floats and raw JSON text into JSON values, with a per-thread switch that scoped guards set
 * to change how floats come out.
 */
#include "core/codec/json_codec.hpp"
#include "core/codec/widened_json.hpp"

#include "core/codec/json_value.hpp"

#include <charconv>
#include <cmath>

namespace wyvel::codec::detail {
namespace {

thread_local bool widen_floats = false;

} // namespace

WidenedFloats::WidenedFloats() : before_(widen_floats) { widen_floats = true; }

// Restoring the saved value rather than false lets guards nest: an inner one ending leaves the
// outer's widening on.
WidenedFloats::~WidenedFloats() { widen_floats = before_; }

nlohmann::ordered_json float_to_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    if (widen_floats) return static_cast<double>(value);
    // Ample: a float's shortest form needs at most 15 characters, as in -1.17549435e-38.
    char text[32];
    const auto shortest = std::to_chars(text, text + sizeof text, value);
    double wide = value;
    // The double nearest that text writes as the same text.
    std::from_chars(text, shortest.ptr, wide);
    return wide;
}

nlohmann::ordered_json raw_to_json(const RawJson& raw) {
    auto value = parse_ordered_json(raw.text);
    if (!value) return raw.text;
    return std::move(*value);
}

} // namespace wyvel::codec::detail
