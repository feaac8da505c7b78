#include "core/base/text/base64.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace wyvel {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

std::string shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", u);
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

// OpenSSL decodes; the checks before it are ours because its reader also takes white space and
// non-zero trailing bits, and callers need the first fault named.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("the length {} isn't a multiple of 4", text.size()));
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_end = text.size() - padding;
    for (std::size_t i = 0; i < data_end; ++i) {
        if (decoding[static_cast<unsigned char>(text[i])] >= 0) continue;
        if (text[i] == '=') return std::unexpected(fmt::format("padding at offset {} before the end", i));
        return std::unexpected(fmt::format("invalid character {} at offset {}", shown(text[i]), i));
    }
    if (padding > 0) {
        // The bits of the last symbol past the last whole byte must be zero.
        const auto last = static_cast<std::uint32_t>(decoding[static_cast<unsigned char>(text[data_end - 1])]);
        if ((last & (padding == 2 ? 0x0fu : 0x03u)) != 0)
            return std::unexpected(fmt::format("the last symbol at offset {} has bits that aren't zero", data_end - 1));
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) return std::unexpected(std::string("the text doesn't decode"));
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

} // namespace wyvel
