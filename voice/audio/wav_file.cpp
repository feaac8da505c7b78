#include "voice/audio/wav_file.hpp"

#include "core/config/bounded_file.hpp"
#include "voice/audio/audio_convert.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <span>

namespace wyvel::voice {
namespace {

constexpr std::size_t wav_limit = std::size_t{1} << 30;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

bool tag_at(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

} // namespace

std::expected<WavAudio, std::string> read_wav(const std::string& path) {
    // A stream read of a folder throws instead of failing; past the limit a recording is hours long.
    auto read = config::read_file_bounded(path, wav_limit);
    if (!read) return std::unexpected(fmt::format("{}: {}", path, read.error().message()));
    std::vector<std::uint8_t> bytes(read->begin(), read->end());
    if (bytes.size() < 12 || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE"))
        return std::unexpected(fmt::format("{} isn't a WAV file", path));

    std::uint32_t channels = 0, rate = 0, bits = 0;
    std::optional<std::span<const std::uint8_t>> data;
    if (bytes.size() >= 20) {
        std::size_t p = 12;
        while (p + 8 <= bytes.size()) {
            std::uint64_t size = le32(bytes, p + 4);
            std::size_t start = p + 8;
            auto usable = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - start));
            if (tag_at(bytes, p, "fmt ") && usable >= 16) {
                channels = le16(bytes, start + 2);
                rate = le32(bytes, start + 4);
                bits = le16(bytes, start + 14);
            } else if (tag_at(bytes, p, "data")) {
                data = std::span<const std::uint8_t>(bytes.data() + start, usable);
            }
            std::uint64_t next = start + size + (size % 2);
            if (next > bytes.size()) break;
            p = static_cast<std::size_t>(next);
        }
    }
    if (!data) return std::unexpected(fmt::format("{} has no audio", path));
    if (bits != 16 || channels == 0 || rate == 0) return std::unexpected(fmt::format("{} must be 16-bit PCM", path));
    return WavAudio{channels, rate, pcm16_to_float(*data)};
}

} // namespace wyvel::voice
