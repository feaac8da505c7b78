#include "core/downloads/minisign.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/utf8.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace wyvel::downloads {

namespace {

constexpr std::size_t key_bytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_bytes = 2 + 8 + crypto_sign_BYTES;

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The outer base64, as UTF-8 text split into lines.
std::optional<std::vector<std::string>> wrapped_lines(std::string_view b64) {
    auto text = base64_decode_strict(trim(b64));
    if (!text || utf8_lossy(*text) != *text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

struct PublicKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::string global_signature;
};

std::optional<PublicKey> read_key(std::string_view b64) {
    auto lines = wrapped_lines(b64);
    if (!lines || lines->size() < 2 || !(*lines)[0].starts_with("untrusted comment: ")) return std::nullopt;
    auto raw = base64_decode_strict(trim((*lines)[1]));
    if (!raw || raw->size() != key_bytes || raw->substr(0, 2) != "Ed") return std::nullopt;
    PublicKey out;
    std::copy(raw->begin() + 2, raw->begin() + 10, out.id.begin());
    std::copy(raw->begin() + 10, raw->end(), out.key.begin());
    return out;
}

std::optional<Signature> read_signature(std::string_view b64) {
    auto lines = wrapped_lines(b64);
    constexpr std::string_view trusted = "trusted comment: ";
    if (!lines || lines->size() < 4 || !(*lines)[0].starts_with("untrusted comment: ") ||
        !(*lines)[2].starts_with(trusted))
        return std::nullopt;
    auto raw = base64_decode_strict(trim((*lines)[1]));
    auto global = base64_decode_strict(trim((*lines)[3]));
    if (!raw || raw->size() != signature_bytes || !global || global->size() != crypto_sign_BYTES) return std::nullopt;
    Signature out;
    const auto algorithm = raw->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
    out.prehashed = algorithm == "ED";
    std::copy(raw->begin() + 2, raw->begin() + 10, out.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), out.signature.begin());
    out.trusted_comment = (*lines)[2].substr(trusted.size());
    out.global_signature = std::move(*global);
    return out;
}

} // namespace

SignatureCheck check_minisign(std::string_view data, std::string_view signature_b64, std::string_view key_b64) {
    if (sodium_init() < 0) return SignatureCheck::not_signed;
    auto key = read_key(key_b64);
    if (!key) return SignatureCheck::bad_key;
    auto signature = read_signature(signature_b64);
    if (!signature) return SignatureCheck::unreadable_signature;
    // A legacy signature over the raw bytes is refused.
    if (!signature->prehashed || signature->key_id != key->id) return SignatureCheck::not_signed;

    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0) != 0)
        return SignatureCheck::not_signed;
    if (crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(), key->key.data()) != 0)
        return SignatureCheck::not_signed;

    std::string global_message(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
    global_message += signature->trusted_comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->global_signature.data()),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key->key.data()) != 0)
        return SignatureCheck::not_signed;
    return SignatureCheck::good;
}

} // namespace wyvel::downloads
