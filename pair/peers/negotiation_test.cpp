// The certificate rules that tie an answer to its commitment, and the code both people compare.

#include "pair/peers/negotiation.hpp"
#include "pair/peers/video_codecs.hpp"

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

TEST(VideoCodecPreferences, AV1ThenVP9ThenRetransmissionAndNothingElse) {
    auto codec = [](std::string mime, std::optional<std::string> fmtp = std::nullopt) {
        return CodecCapability{std::move(mime), 90000, std::nullopt, std::move(fmtp)};
    };
    const auto vp8 = codec("video/VP8"), vp9 = codec("video/VP9", "profile-id=0"), vp9_2 = codec("video/VP9", "profile-id=2");
    const auto av1 = codec("video/AV1"), rtx = codec("video/rtx"), red = codec("video/red");
    const struct {
        std::vector<CodecCapability> offered, preferred;
    } cases[] = {
        {{vp8, vp9, vp9_2, av1, rtx, red}, {av1, vp9, vp9_2, rtx}},
        {{rtx, vp9, vp8}, {vp9, rtx}},
        {{codec("Video/Av1"), codec("VIDEO/vp9")}, {codec("Video/Av1"), codec("VIDEO/vp9")}},
        {{vp8, red, codec("video/H264"), codec("video/VP9x")}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(video_codec_preferences(c.offered), c.preferred);

    // A track is encoded with the first preferred codec this side can encode; the preferences
    // decide whether retransmission goes beside it.
    const auto chosen = video_send({av1, vp9, rtx});
    EXPECT_EQ(chosen.encoding, "VP9");
    EXPECT_TRUE(chosen.preferred);
    EXPECT_TRUE(chosen.retransmission);
    const auto fallback = video_send({});
    EXPECT_EQ(fallback.encoding, "VP8");
    EXPECT_FALSE(fallback.preferred);
    EXPECT_FALSE(fallback.retransmission);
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
