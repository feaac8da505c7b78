/*
 * Hashes bytes with SHA-256 through OpenSSL and with SipHash-1-3 in plain integer arithmetic, and
 * turns bytes into hex text. SipHash13 gathers bytes in tail_ until eight make a word, then mixes
 * that word into v_. Its finish works on a copy, so it can be asked again or followed by more
 * updates. Sha256Stream's finish closes its one OpenSSL context, so no update may follow it.
 */
#include "core/base/hash.hpp"

#include <openssl/evp.h>

#include <memory>

namespace wyvel {

Sha256 sha256(std::string_view bytes) {
    Sha256 out{};
    unsigned int len = 0;
    // Fetched once: EVP_sha256() makes every digest look the algorithm up again under a lock
    // that all threads share. Cannot fail for SHA-256 with the default provider.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* digest = algorithm ? algorithm : EVP_sha256();
    // One context per thread, used again: a context made per digest costs two allocations
    // (one a request, for each request's trace header).
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Starting a digest also clears what the last one left in the context. Without a usable
    // context, the one-shot call makes its own.
    if (!context || !EVP_DigestInit_ex2(context.get(), digest, nullptr)) {
        EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, digest, nullptr);
        return out;
    }
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    EVP_DigestFinal_ex(context.get(), out.data(), &len);
    return out;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

Sha256 Sha256Stream::finish() {
    Sha256 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out.data(), &len);
    return out;
}

namespace {

// b must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t (&v)[4]) {
    v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
    v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
    v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
    v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
}

void compress(std::uint64_t (&v)[4], std::uint64_t m) {
    v[3] ^= m;
    sip_round(v);
    v[0] ^= m;
}

} // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL} {}

void SipHash13::update(std::string_view bytes) {
    for (unsigned char c : bytes) {
        // Bytes fill the word from its low end: the eleventh byte (length_ 10) is shifted by 8 * 2
        // = 16 bits.
        tail_ |= std::uint64_t(c) << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            compress(v_, tail_);
            tail_ = 0;
        }
    }
}

std::uint64_t SipHash13::finish() const {
    std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
    // tail_ holds at most seven bytes here, so the top byte is free for the length modulo 256: ten
    // bytes leave two in the low end and 10 on top.
    compress(v, tail_ | (length_ << 56));
    v[2] ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

} // namespace wyvel
