#include "core/downloads/openpgp.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace wyvel::downloads {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::OpenPgpKey;
using wyvel::testing::openpgp_signature;
using wyvel::testing::write_file;

// Keys made once: gpg is the independent signer, our check the reader.
class OpenPgp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!wyvel::testing::have_gpg()) return;
        keys_ = new wyvel::testing::TempFolder();
        release_ = new OpenPgpKey(wyvel::testing::make_openpgp_key(keys_->path() / "ring", "release"));
        other_ = new OpenPgpKey(wyvel::testing::make_openpgp_key(keys_->path() / "ring", "other"));
    }
    static void TearDownTestSuite() {
        delete release_;
        delete other_;
        delete keys_;
    }
    void SetUp() override {
        if (!release_) GTEST_SKIP() << "gpg is not installed";
        write_file(file_, "the server archive");
    }

    static inline wyvel::testing::TempFolder* keys_ = nullptr;
    static inline OpenPgpKey* release_ = nullptr;
    static inline OpenPgpKey* other_ = nullptr;
    wyvel::testing::TempFolder temp_;
    fs::path file_ = temp_ / "mongodb-linux-x86_64-8.0.34.tgz";
};

TEST_F(OpenPgp, OnlyOneCurrentBinarySignatureByTheReleaseKeyHolds) {
    EXPECT_EQ(openpgp_refusal(release_->armoured, openpgp_signature({*release_}, file_), file_), std::nullopt);

    struct Case {
        const char* what;
        std::string signature;
        std::string expected;
    };
    const Case cases[] = {
        {"another key", openpgp_signature({*other_}, file_), "no key valid when it was made matches its issuer"},
        {"two signers", openpgp_signature({*release_, *other_}, file_), "2 signatures where one was expected"},
        {"no signature at all", "not a signature", "0 signatures where one was expected"},
        {"a weak hash", openpgp_signature({*release_}, file_, "--digest-algo SHA1"), "hashed with SHA1"},
        {"a text signature", openpgp_signature({*release_}, file_, "--textmode"), "a text signature, not binary"},
        {"an expired one",
         openpgp_signature({*release_}, file_, "--faked-system-time 20200101T000000 --default-sig-expire 1d"),
         "the signature has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openpgp_refusal(release_->armoured, c.signature, file_), c.expected);
    }
}

TEST_F(OpenPgp, ChangedBytesOrAnUnreadableKeyAreRefused) {
    const auto signature = openpgp_signature({*release_}, file_);
    write_file(file_, "the server archive, changed");
    EXPECT_EQ(openpgp_refusal(release_->armoured, signature, file_), "the signature doesn't match the file");

    auto bad_key = openpgp_refusal("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n-----END PGP PUBLIC KEY BLOCK-----\n",
                                   signature, file_);
    ASSERT_TRUE(bad_key);
    EXPECT_TRUE(bad_key->starts_with("the key: ")) << *bad_key;
}

TEST_F(OpenPgp, ARefusalNamesTheFileAndTheProduct) {
    auto refused = verify_openpgp_signature(release_->armoured, openpgp_signature({*other_}, file_), file_, "MongoDB");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallErrorKind::unavailable);
    EXPECT_EQ(refused.error().text(), "mongodb-linux-x86_64-8.0.34.tgz's signature doesn't match MongoDB's release key, "
                                      "so Quenlo didn't install it.");
    EXPECT_TRUE(verify_openpgp_signature(release_->armoured, openpgp_signature({*release_}, file_), file_, "MongoDB"));
}

} // namespace
} // namespace wyvel::downloads
