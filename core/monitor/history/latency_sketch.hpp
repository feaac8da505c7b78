#pragma once
// The percentile sketch of one group hour: logarithmic bins of 1 % relative accuracy, so that
// percentiles survive the traces they came from in a few hundred bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

struct LatencySketch {
    std::uint64_t zero = 0;
    std::map<std::int32_t, std::uint64_t> bins;
    std::uint64_t total = 0;
    bool operator==(const LatencySketch&) const = default;
};

void sketch_add(LatencySketch& sketch, double ms);
void sketch_merge(LatencySketch& into, const LatencySketch& from);
// [zero,[[bin,count],...]] without spaces.
std::string encode_sketch(const LatencySketch& sketch);
// Anything but that form is the empty sketch.
LatencySketch decode_sketch(std::string_view bytes);
// None for an empty sketch.
std::optional<double> sketch_quantile(const LatencySketch& sketch, double q);
double sketch_bin_value(std::int32_t index);
// One more entry than there are edges; entry 0 also counts the zero samples.
std::vector<std::uint64_t> bucket_counts(const LatencySketch& sketch, const std::vector<double>& edges);
// The histogram edges of a group of that kind and key.
std::vector<double> bucket_edges(std::string_view kind, std::string_view key);

} // namespace wyvel::monitor
