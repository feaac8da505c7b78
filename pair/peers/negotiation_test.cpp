// The certificate rules that tie an answer to its commitment, and the code both people compare.

#include "pair/peers/negotiation.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

TEST(CertificateHash, OnlyTheTwoSpellingsOfTheAlgorithmAreDropped) {
    EXPECT_EQ(certificate_hash("sha-256 ab:cd"), certificate_hash("SHA-256 AB:CD"));
    EXPECT_EQ(certificate_hash("  sha-256 AB : cd \t"), certificate_hash("SHA-256 AB:CD"));
    EXPECT_NE(certificate_hash("Sha-256 ab:cd"), certificate_hash("sha-256 ab:cd"));
    EXPECT_EQ(certificate_hash("sha-256 ab:cd").size(), 64u);
}

TEST(SdpFingerprint, DisagreeingLinesGiveNone) {
    struct Case {
        const char* sdp;
        std::optional<std::string> fingerprint;
    };
    const Case cases[] = {
        {"v=0\r\na=fingerprint:sha-256 AB:CD\r\nm=video 9\r\n", "sha-256 AB:CD"},
        {"a=fingerprint:sha-256 AB:CD\nm=audio\n  a=fingerprint: SHA-256 ab:cd  \n", "sha-256 AB:CD"},
        {"a=fingerprint:sha-256 AB:CD\r\nm=video 9\r\na=fingerprint:sha-256 AB:CE\r\n", std::nullopt},
        {"v=0\r\nm=video 9\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sdp_fingerprint(c.sdp), c.fingerprint) << c.sdp;
}

TEST(SdpSections, NamesEveryMediaLineAndDirectionInOrder) {
    EXPECT_EQ(sdp_sections("v=0\r\na=inactive\r\nm=audio 9 UDP\r\na=sendrecv\r\na=sendrecv \r\nm=video 9 UDP\r\n"
                           "a=sendonly\r\nm=\r\nm=application"),
              "inactive audio sendrecv video sendonly  application");
}

TEST(ShortAuthenticationString, BothSidesReadTheSameCodeAndAnotherCertificateChangesIt) {
    const auto host = certificate_hash("sha-256 AA:BB");
    const auto guest = certificate_hash("sha-256 CC:DD");
    const auto code = short_authentication_string(host, guest);
    EXPECT_EQ(code, short_authentication_string(guest, host));
    EXPECT_EQ(code.size(), 7u);
    EXPECT_EQ(code[3], ' ');
    EXPECT_NE(code, short_authentication_string(host, certificate_hash("sha-256 CC:DE")));
}

} // namespace
} // namespace wyvel::pair_helper
