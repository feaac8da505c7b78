#include "core/monitor/history/latency_sketch.hpp"

#include "core/codec/json_value.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wyvel::monitor {
namespace {

constexpr double gamma_ = 1.01 / 0.99;
constexpr double ln_gamma = 0.020000666706669435;

} // namespace

void sketch_add(LatencySketch& sketch, double ms) {
    ++sketch.total;
    if (std::isnan(ms) || ms <= 0.001) {
        ++sketch.zero;
        return;
    }
    const double k = std::ceil(std::log(ms) / ln_gamma);
    const auto index = k >= 2147483647.0   ? std::numeric_limits<std::int32_t>::max()
                       : k <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                            : static_cast<std::int32_t>(k);
    ++sketch.bins[index];
}

void sketch_merge(LatencySketch& into, const LatencySketch& from) {
    into.zero += from.zero;
    into.total += from.total;
    for (const auto& [index, count] : from.bins) into.bins[index] += count;
}

std::string encode_sketch(const LatencySketch& sketch) {
    std::string out = "[" + std::to_string(sketch.zero) + ",[";
    bool first = true;
    for (const auto& [index, count] : sketch.bins) {
        if (!first) out += ',';
        first = false;
        out += "[" + std::to_string(index) + "," + std::to_string(count) + "]";
    }
    return out + "]]";
}

LatencySketch decode_sketch(std::string_view bytes) {
    auto doc = codec::parse_json(bytes).value_or(nlohmann::json::value_t::discarded);
    if (doc.is_discarded() || !doc.is_array() || doc.size() != 2 || !doc[0].is_number_unsigned() || !doc[1].is_array())
        return {};
    LatencySketch s;
    s.zero = doc[0].get<std::uint64_t>();
    for (const auto& pair : doc[1]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[1].is_number_unsigned() || !pair[0].is_number_integer())
            return {};
        const auto index = pair[0].get<std::int64_t>();
        if (index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max() ||
            (pair[0].is_number_unsigned() && pair[0].get<std::uint64_t>() > 2147483647u))
            return {};
        s.bins[static_cast<std::int32_t>(index)] = pair[1].get<std::uint64_t>();
    }
    s.total = s.zero;
    for (const auto& [index, count] : s.bins) s.total += count;
    return s;
}

double sketch_bin_value(std::int32_t index) { return 2.0 * std::pow(gamma_, index) / (1.0 + gamma_); }

std::optional<double> sketch_quantile(const LatencySketch& sketch, double q) {
    if (sketch.total == 0) return std::nullopt;
    const double rank = std::round(static_cast<double>(sketch.total - 1) * q);
    const std::uint64_t r = rank <= 0 ? 0
                            : rank >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(rank);
    if (r < sketch.zero) return 0.0;
    std::uint64_t running = sketch.zero;
    for (const auto& [index, count] : sketch.bins) {
        running += count;
        if (running > r) return sketch_bin_value(index);
    }
    return sketch.bins.empty() ? std::optional<double>(0.0) : sketch_bin_value(sketch.bins.rbegin()->first);
}

std::vector<std::uint64_t> bucket_counts(const LatencySketch& sketch, const std::vector<double>& edges) {
    std::vector<std::uint64_t> out(edges.size() + 1, 0);
    out[0] = sketch.zero;
    for (const auto& [index, count] : sketch.bins) {
        const double v = sketch_bin_value(index);
        const auto at = std::lower_bound(edges.begin(), edges.end(), v);
        out[static_cast<std::size_t>(at - edges.begin())] += count;
    }
    return out;
}

std::vector<double> bucket_edges(std::string_view kind, std::string_view key) {
    if (kind != "vital") return {10, 25, 50, 100, 250, 500, 1000, 2500};
    const auto bar = key.rfind('|');
    const auto name = bar == std::string_view::npos ? key : key.substr(bar + 1);
    const double top = name == "inp" ? 800 : name == "cls" ? 400 : 6000;
    std::vector<double> edges;
    for (int i = 1; i <= 19; ++i) edges.push_back(top * i / 19);
    return edges;
}

} // namespace wyvel::monitor
