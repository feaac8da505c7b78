/*
 * Checks the SipHash-1-3 code against OpenSSL's SIPHASH for inputs of 0 to 40 bytes, each cut in
 * two at every place. The helper builds the reference value from the same two key halves, and the
 * test feeds both sides the same bytes. A mismatch names the length and the cut.
 */
#include "core/base/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <gtest/gtest.h>

namespace wyvel {
namespace {

// OpenSSL's SipHash with one compression and three finalization rounds is SipHash-1-3.
std::uint64_t openssl_siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    unsigned char key[16];
    for (int i = 0; i < 8; ++i) {
        // Each half goes in low byte first, so k0 = 0x0706050403020100 becomes the bytes 00, 01,
        // up to 07.
        key[i] = static_cast<unsigned char>(k0 >> (8 * i));
        key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    unsigned int c_rounds = 1, d_rounds = 3;
    std::size_t size = 8;
    // The params hold pointers to size, c_rounds and d_rounds, so these must live until
    // EVP_MAC_init has read them.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    std::size_t written = 0;
    const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
                    EVP_MAC_final(ctx, out, &written, sizeof out);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    EXPECT_TRUE(ok && written == 8);
    std::uint64_t value = 0;
    // The eight output bytes are read low byte first to give the integer that SipHash13::finish
    // returns.
    for (int i = 0; i < 8; ++i) value |= std::uint64_t(out[i]) << (8 * i);
    return value;
}

TEST(SipHash13, MatchesOpenSslWhereverTheBytesAreSplit) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 37 + 11);
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // Forty bytes cover up to five full words and every tail length from 0 to 7, the empty input
    // included.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::string_view whole(bytes.data(), length);
        const auto want = openssl_siphash13(k0, k1, whole);
        for (std::size_t cut = 0; cut <= length; ++cut) {
            SipHash13 hash(k0, k1);
            hash.update(whole.substr(0, cut));
            hash.update(whole.substr(cut));
            ASSERT_EQ(hash.finish(), want) << "length " << length << ", cut at " << cut;
        }
    }
    // Even with no bytes hashed, the key must change the result.
    EXPECT_NE(SipHash13(k0, k1).finish(), SipHash13(k0 + 1, k1).finish());
}

} // namespace
} // namespace wyvel
