#include "voice/audio/audio_convert.hpp"

#include <cmath>
#include <numbers>

namespace wyvel::voice {

std::vector<float> pcm16_to_float(std::span<const std::uint8_t> bytes) {
    std::vector<float> out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
        out.push_back(static_cast<float>(v) / 32768.0f);
    }
    return out;
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint32_t channels) {
    if (channels <= 1) return {samples.begin(), samples.end()};
    std::vector<float> out;
    out.reserve(samples.size() / channels);
    for (std::size_t frame = 0; (frame + 1) * channels <= samples.size(); ++frame) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
        out.push_back(sum / static_cast<float>(channels));
    }
    return out;
}

Resampler::Resampler(std::uint32_t rate) : step(static_cast<double>(rate) / 16000.0) {
    if (step <= 1.0) {
        taps = {1.0f};
        return;
    }
    constexpr int count = 31;
    const double fc = 0.45 / step;
    const double pi = std::numbers::pi;
    std::vector<double> designed(count);
    double sum = 0.0;
    for (int n = 0; n < count; ++n) {
        int d = n - 15;
        double ideal = d == 0 ? 2.0 * fc : std::sin(2.0 * pi * fc * d) / (pi * d);
        double window = 0.42 - 0.5 * std::cos(2.0 * pi * n / 30.0) + 0.08 * std::cos(4.0 * pi * n / 30.0);
        designed[n] = ideal * window;
        sum += designed[n];
    }
    for (double tap : designed) taps.push_back(static_cast<float>(tap / sum));
    history.assign(count - 1, 0.0f);
}

std::vector<float> Resampler::process(std::span<const float> input) {
    std::vector<float> s = history;
    s.insert(s.end(), input.begin(), input.end());
    const std::size_t t = taps.size();
    for (std::size_t i = 0; i < input.size(); ++i) {
        float y = 0.0f;
        for (std::size_t k = 0; k < t; ++k) y += s[i + k] * taps[t - 1 - k];
        filtered.push_back(y);
    }
    history.assign(s.end() - static_cast<std::ptrdiff_t>(t - 1), s.end());
    std::vector<float> out;
    while (position + 1.0 < static_cast<double>(filtered.size())) {
        auto j = static_cast<std::size_t>(std::floor(position));
        auto frac = static_cast<float>(position - static_cast<double>(j));
        out.push_back((1.0f - frac) * filtered[j] + frac * filtered[j + 1]);
        position += step;
    }
    auto consumed = std::min(static_cast<std::size_t>(std::floor(position)), filtered.size());
    filtered.erase(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(consumed));
    position -= static_cast<double>(consumed);
    return out;
}

} // namespace wyvel::voice
