#include "core/ca/local_ca.hpp"

#include "core/base/hash.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/ca/certificate_profiles.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::ca {
namespace {

namespace fs = std::filesystem;

using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

std::int64_t seconds_of(const ASN1_TIME* time) {
    std::tm when{};
    EXPECT_EQ(ASN1_TIME_to_tm(time, &when), 1);
    return static_cast<std::int64_t>(::timegm(&when));
}

bool is_critical(X509* certificate, int nid) {
    int at = X509_get_ext_by_NID(certificate, nid, -1);
    return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, at)) == 1;
}

std::string name_text(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::vector<std::string> dns_names(X509* certificate) {
    std::vector<std::string> out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        auto* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                             static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

// The first 20 bytes of SHA-256 over the uncompressed point, as the serial and key identifier use.
std::vector<unsigned char> key_digest(X509* certificate) {
    unsigned char* point = nullptr;
    auto length = EVP_PKEY_get1_encoded_public_key(X509_get0_pubkey(certificate), &point);
    EXPECT_EQ(length, 65u);
    auto digest = sha256(std::string_view(reinterpret_cast<char*>(point), length));
    OPENSSL_free(point);
    return {digest.begin(), digest.begin() + 20};
}

std::vector<unsigned char> serial_of(X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    std::vector<unsigned char> out(20);
    BN_bn2binpad(number, out.data(), 20);
    BN_free(number);
    return out;
}

// X509 verification as a client does it, at `now`, for `host`.
int verify(const std::string& ca_pem, const std::string& chain_pem, const std::string& host, std::int64_t now) {
    auto root = read_certificate(ca_pem);
    auto chain = read_certificates(chain_pem);
    EXPECT_TRUE(root && chain && !chain->empty());
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root->get());
    X509StackPtr untrusted(sk_X509_new_null());
    for (std::size_t i = 1; i < chain->size(); ++i) sk_X509_push(untrusted.get(), X509_dup((*chain)[i].get()));
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, chain->front().get(), untrusted.get());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now));
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return result;
}

class LocalCaTest : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        home = temp_.path();
        ca_dir = home / "ca";
        certs_dir = home / "certs";
    }

    std::shared_ptr<const LocalCa> make(std::string tld = "test") {
        auto ca = create_ca(ca_dir, certs_dir, std::move(tld), now);
        EXPECT_TRUE(ca) << (ca ? "" : ca.error().text());
        return ca ? *ca : nullptr;
    }

    // A moment with a fixed time of day, so dates can be compared exactly.
    const std::int64_t now = 1'800'000'000;
    fs::path home, ca_dir, certs_dir;
};

TEST_F(LocalCaTest, NewAuthorityHasTheProfileAndPrivateFiles) {
    auto ca = make();
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->tld, "test");
    EXPECT_EQ(ca->ca_pem, read_file(ca_dir / "wyvel-ca.pem"));
    EXPECT_TRUE(ca->ca_pem.starts_with("-----BEGIN CERTIFICATE-----\r\n")) << ca->ca_pem;
    EXPECT_TRUE(ca->ca_pem.ends_with("-----END CERTIFICATE-----\r\n"));
    EXPECT_EQ(ca->ca_pem.find("\n", ca->ca_pem.find("\r\n") + 2), ca->ca_pem.find("\r\n", ca->ca_pem.find("\r\n") + 2) + 1)
        << "every line ends with CR LF";
    const auto key_pem = read_file(ca_dir / "wyvel-ca.key");
    EXPECT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n")) << key_pem;
    EXPECT_EQ(mode_of(ca_dir), 0700u);
    EXPECT_EQ(mode_of(certs_dir), 0700u);
    EXPECT_EQ(mode_of(ca_dir / "wyvel-ca.key"), 0600u);
    EXPECT_EQ(mode_of(ca_dir / "wyvel-ca.pem"), 0600u);

    auto cert = read_certificate(ca->ca_pem);
    ASSERT_TRUE(cert);
    X509* c = cert->get();
    EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
    EXPECT_EQ(name_text(X509_get_subject_name(c)), "CN = Quenlo Local CA, O = Quenlo");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(c)), 0);
    EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(c)), 256);
    EXPECT_EQ(seconds_of(X509_get0_notBefore(c)), now - 86'400);
    EXPECT_EQ(seconds_of(X509_get0_notAfter(c)), now + 315'360'000);

    auto digest = key_digest(c);
    auto serial = digest;
    serial[0] &= 0x7f;
    EXPECT_EQ(serial_of(c), serial);
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(c);
    ASSERT_NE(ski, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski)),
              digest);
    EXPECT_FALSE(is_critical(c, NID_subject_key_identifier));
    EXPECT_EQ(X509_get_ext_by_NID(c, NID_authority_key_identifier, -1), -1);

    EXPECT_TRUE(is_critical(c, NID_basic_constraints));
    EXPECT_NE(X509_get_extension_flags(c) & EXFLAG_CA, 0u);
    EXPECT_EQ(X509_get_pathlen(c), 0);
    EXPECT_TRUE(is_critical(c, NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(c), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN | KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_ext_by_NID(c, NID_ext_key_usage, -1), -1);

    EXPECT_TRUE(is_critical(c, NID_name_constraints));
    auto* constraints = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(c, NID_name_constraints, nullptr, nullptr));
    ASSERT_NE(constraints, nullptr);
    ASSERT_EQ(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 1);
    EXPECT_EQ(constraints->excludedSubtrees, nullptr);
    GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, 0)->base;
    ASSERT_EQ(base->type, GEN_DNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(base->d.dNSName))), "test");
    NAME_CONSTRAINTS_free(constraints);
}

TEST_F(LocalCaTest, LoadsTheSameAuthorityAndMakesItAnewWhenAFileIsGone) {
    auto first = make();
    ASSERT_TRUE(first);
    const auto key = read_file(ca_dir / "wyvel-ca.key");
    // Nothing is compared on load, not even the tld.
    auto again = make("other");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ca_pem, first->ca_pem);
    EXPECT_EQ(again->tld, "other");
    EXPECT_EQ(read_file(ca_dir / "wyvel-ca.key"), key);

    for (const char* gone : {"wyvel-ca.key", "wyvel-ca.pem"}) {
        const auto before = read_file(ca_dir / "wyvel-ca.pem");
        fs::remove(ca_dir / gone);
        auto remade = make();
        ASSERT_TRUE(remade) << gone;
        EXPECT_NE(remade->ca_pem, before) << gone;
        EXPECT_EQ(read_file(ca_dir / "wyvel-ca.pem"), remade->ca_pem);
    }
}

TEST_F(LocalCaTest, LoosePermissionsOfALoadedAuthorityAreTightened) {
    ASSERT_TRUE(make());
    fs::permissions(ca_dir, fs::perms(0755));
    fs::permissions(ca_dir / "wyvel-ca.key", fs::perms(0644));
    fs::permissions(certs_dir, fs::perms(0755));
    ASSERT_TRUE(make());
    EXPECT_EQ(mode_of(ca_dir), 0700u);
    EXPECT_EQ(mode_of(ca_dir / "wyvel-ca.key"), 0600u);
    EXPECT_EQ(mode_of(certs_dir), 0700u);
}

TEST_F(LocalCaTest, DamagedFilesStopTheStartAndAreNotReplaced) {
    ASSERT_TRUE(make());
    const auto good_pem = read_file(ca_dir / "wyvel-ca.pem");
    const auto good_key = read_file(ca_dir / "wyvel-ca.key");
    auto other = generate_p256_key();
    ASSERT_TRUE(other);
    struct Case {
        const char* what;
        std::string pem, key;
    };
    const Case cases[] = {
        {"no certificate", "not a certificate\r\n", good_key},
        {"no key", good_pem, "-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----\r\n"},
        {"a key of another authority", good_pem, *private_key_pem(other->get())},
    };
    for (const auto& c : cases) {
        write_file(ca_dir / "wyvel-ca.pem", c.pem);
        write_file(ca_dir / "wyvel-ca.key", c.key);
        auto ca = create_ca(ca_dir, certs_dir, "test", now);
        ASSERT_FALSE(ca) << c.what;
        EXPECT_EQ(ca.error().kind, CaError::Kind::generate) << c.what;
        EXPECT_TRUE(ca.error().text().starts_with("certificate generation failed: ")) << ca.error().text();
        EXPECT_EQ(read_file(ca_dir / "wyvel-ca.pem"), c.pem) << c.what;
        EXPECT_EQ(read_file(ca_dir / "wyvel-ca.key"), c.key) << c.what;
    }
}

TEST_F(LocalCaTest, UnreadableCertificateIsAnIoErrorNamingIt) {
    fs::create_directories(ca_dir / "wyvel-ca.pem");
    write_file(ca_dir / "wyvel-ca.key", "key");
    auto ca = create_ca(ca_dir, certs_dir, "test", now);
    ASSERT_FALSE(ca);
    EXPECT_EQ(ca.error().text(), (ca_dir / "wyvel-ca.pem").string() + ": Is a directory");
}

class SiteCertificates : public LocalCaTest {
protected:
    void SetUp() override {
        LocalCaTest::SetUp();
        ca = make();
        ASSERT_TRUE(ca);
    }
    fs::path file(const std::string& name) const { return certs_dir / name; }
    std::shared_ptr<const LocalCa> ca;
};

TEST_F(SiteCertificates, HandshakeNameIsStoredNormalisedAndCached) {
    auto served = certificate_for_server_name(*ca, "Shop.Test.", now);
    ASSERT_TRUE(served) << served.error().text();
    for (const char* name : {"shop.test.pem", "shop.test.key", "shop.test.expires"}) {
        EXPECT_TRUE(fs::exists(file(name))) << name;
        EXPECT_EQ(mode_of(file(name)), 0600u) << name;
    }
    EXPECT_EQ(read_file(file("shop.test.expires")), std::to_string(now + 34'300'800));
    const auto chain = read_file(file("shop.test.pem"));
    EXPECT_TRUE(chain.starts_with("-----BEGIN CERTIFICATE-----\r\n"));
    EXPECT_TRUE(chain.ends_with(ca->ca_pem));
    EXPECT_EQ(chain.find("-----BEGIN CERTIFICATE-----", 1), chain.size() - ca->ca_pem.size()) << "two blocks";
    ASSERT_EQ((*served)->chain.size(), 2u);
    EXPECT_EQ(X509_cmp((*served)->chain[1].get(), ca->issuer->certificate.get()), 0);
    EXPECT_EQ(X509_check_private_key((*served)->chain[0].get(), (*served)->key.get()), 1);

    // Served from memory from now on, even with the files gone.
    fs::remove(file("shop.test.pem"));
    auto again = certificate_for_server_name(*ca, "shop.test", now);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), served->get());
    EXPECT_FALSE(fs::exists(file("shop.test.pem")));
    // Close to its end the cache entry is replaced by a new issue.
    auto later = certificate_for_server_name(*ca, "shop.test", now + 34'300'800 - 2'592'000);
    ASSERT_TRUE(later);
    EXPECT_NE(later->get(), served->get());
    EXPECT_TRUE(fs::exists(file("shop.test.pem")));
}

TEST_F(SiteCertificates, LeafHasTheSiteProfileAndVerifiesUnderTheNameConstraint) {
    auto issued = issue_site_certificate(*ca, "shop.test", now);
    ASSERT_TRUE(issued) << issued.error().text();
    EXPECT_TRUE(issued->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
    auto leaf = read_certificate(issued->chain_pem);
    ASSERT_TRUE(leaf);
    X509* c = leaf->get();
    EXPECT_EQ(name_text(X509_get_subject_name(c)), "CN = shop.test");
    EXPECT_EQ(name_text(X509_get_issuer_name(c)), "CN = Quenlo Local CA, O = Quenlo");
    EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);
    EXPECT_EQ(seconds_of(X509_get0_notBefore(c)), now - 86'400);
    EXPECT_EQ(seconds_of(X509_get0_notAfter(c)), now + 34'300'800);
    auto serial = key_digest(c);
    serial[0] &= 0x7f;
    EXPECT_EQ(serial_of(c), serial);
    EXPECT_EQ(dns_names(c), (std::vector<std::string>{"shop.test", "*.shop.test"}));
    EXPECT_FALSE(is_critical(c, NID_subject_alt_name));
    EXPECT_TRUE(is_critical(c, NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(c), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_FALSE(is_critical(c, NID_ext_key_usage));
    EXPECT_EQ(X509_get_extended_key_usage(c), static_cast<std::uint32_t>(XKU_SSL_SERVER));
    for (int nid : {NID_basic_constraints, NID_subject_key_identifier, NID_authority_key_identifier, NID_name_constraints})
        EXPECT_EQ(X509_get_ext_by_NID(c, nid, -1), -1) << OBJ_nid2sn(nid);

    EXPECT_EQ(verify(ca->ca_pem, issued->chain_pem, "shop.test", now), X509_V_OK);
    EXPECT_EQ(verify(ca->ca_pem, issued->chain_pem, "api.shop.test", now), X509_V_OK);
    // The constraint holds even for a leaf the authority signs outside its tld.
    auto outside = issue_site_certificate(*ca, "shop.other", now);
    ASSERT_TRUE(outside);
    EXPECT_EQ(verify(ca->ca_pem, outside->chain_pem, "shop.other", now), X509_V_ERR_PERMITTED_VIOLATION);
}

TEST_F(SiteCertificates, StoredCertificateIsReusedOnlyWithMoreThanThirtyDaysLeft) {
    struct Case {
        const char* what;
        std::string expires;  // empty: as written
        bool remove_key;
        bool reused;
    };
    const Case cases[] = {
        {"as issued", "", false, true},
        {"31 days and a second", std::to_string(now + 2'592'001), false, true},
        {"white space around", " \n" + std::to_string(now + 2'592'001) + "\r\n", false, true},
        {"a plus sign", "+" + std::to_string(now + 2'592'001), false, true},
        {"exactly 30 days", std::to_string(now + 2'592'000), false, false},
        {"long past", "-5", false, false},
        {"no number", "soon", false, false},
        {"two signs", "+-" + std::to_string(now + 2'592'001), false, false},
        {"beyond 64 bits", "99999999999999999999", false, false},
        {"key gone", "", true, false},
    };
    for (const auto& c : cases) {
        auto first = issue_site_certificate(*ca, "shop.test", now);
        ASSERT_TRUE(first) << c.what;
        if (!c.expires.empty()) write_file(file("shop.test.expires"), c.expires);
        if (c.remove_key) fs::remove(file("shop.test.key"));
        auto second = issue_site_certificate(*ca, "shop.test", now);
        ASSERT_TRUE(second) << c.what;
        EXPECT_EQ(second->key_pem == first->key_pem, c.reused) << c.what;
        EXPECT_EQ(second->chain_pem == first->chain_pem, c.reused) << c.what;
        EXPECT_EQ(read_file(file("shop.test.key")), second->key_pem) << c.what;
    }
}

TEST_F(SiteCertificates, StoredPairThatNoLongerFitsIsIssuedAgain) {
    auto first = issue_site_certificate(*ca, "shop.test", now);
    ASSERT_TRUE(first);
    auto stranger = generate_p256_key();
    ASSERT_TRUE(stranger);
    const std::string foreign_key = *private_key_pem(stranger->get());

    write_file(file("shop.test.key"), foreign_key);
    auto rekeyed = issue_site_certificate(*ca, "shop.test", now);
    ASSERT_TRUE(rekeyed);
    EXPECT_NE(rekeyed->key_pem, foreign_key);
    EXPECT_NE(rekeyed->chain_pem, first->chain_pem);

    // A new authority: the stored chain still ends with the old one.
    fs::remove(ca_dir / "wyvel-ca.key");
    auto renewed_ca = make();
    ASSERT_TRUE(renewed_ca);
    auto served = certificate_for_server_name(*renewed_ca, "shop.test", now);
    ASSERT_TRUE(served) << served.error().text();
    EXPECT_TRUE(read_file(file("shop.test.pem")).ends_with(renewed_ca->ca_pem));
    EXPECT_EQ(verify(renewed_ca->ca_pem, read_file(file("shop.test.pem")), "shop.test", now), X509_V_OK);
}

TEST_F(SiteCertificates, UnreadableChainIsAnIoErrorAndIssuesNothing) {
    ASSERT_TRUE(issue_site_certificate(*ca, "shop.test", now));
    const auto key = read_file(file("shop.test.key"));
    fs::remove(file("shop.test.pem"));
    fs::create_directory(file("shop.test.pem"));
    auto issued = issue_site_certificate(*ca, "shop.test", now);
    ASSERT_FALSE(issued);
    EXPECT_EQ(issued.error().text(), file("shop.test.pem").string() + ": Is a directory");
    EXPECT_EQ(read_file(file("shop.test.key")), key);
    auto served = certificate_for_server_name(*ca, "shop.test", now);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().kind, CaError::Kind::io);
}

TEST_F(SiteCertificates, OnlyHostNamesUnderTheTldAreServed) {
    struct Case {
        std::string name, text;
    };
    const Case cases[] = {
        // Its leaf would name *.test and so be valid for every site.
        {"test", "test isn't a .test name"},
        {"Test.", "test isn't a .test name"},
        {"shop.other", "shop.other isn't a .test name"},
        {"Shop.Other.", "shop.other isn't a .test name"},
        {"shoptest", "shoptest isn't a .test name"},
        {"../../x.test", "../../x.test isn't a .test name"},
        {"a/../../x.test", "a/../../x.test isn't a .test name"},
        {"shop.test..", "shop.test.. isn't a .test name"},
        {std::string("a\x01.test"), "a?.test isn't a .test name"},
    };
    for (const auto& c : cases) {
        auto served = certificate_for_server_name(*ca, c.name, now);
        ASSERT_FALSE(served) << c.name;
        EXPECT_EQ(served.error().kind, CaError::Kind::not_local_name);
        EXPECT_EQ(served.error().text(), c.text);
    }
    auto direct = issue_site_certificate(*ca, "../x.test", now);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, CaError::Kind::generate);

    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home)) files.push_back(fs::relative(entry.path(), home));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"ca", "ca/wyvel-ca.key", "ca/wyvel-ca.pem", "certs"}));
}

TEST_F(SiteCertificates, LeavesNoSiteUsesArePrunedOldestFirstBeyondTheLimit) {
    const std::vector<std::string> hosts = {"a.test", "b.test", "c.test", "d.test", "e.test", "shop.test"};
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (const auto& host : hosts) {
        ASSERT_TRUE(certificate_for_server_name(*ca, host, now)) << host;
        when += std::chrono::hours(1);  // a.test oldest, shop.test newest
        fs::last_write_time(file(host + ".expires"), when);
    }
    EXPECT_EQ(ca->leaves_written.load(), hosts.size());
    // shop.test is a site's name: kept whatever its age; two of the others stay, the newest.
    fs::last_write_time(file("shop.test.expires"), when - std::chrono::hours(100));
    EXPECT_EQ(prune_unused_leaves(*ca, {"shop.test"}, 2), 3u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(certs_dir)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"d.test.expires", "d.test.key", "d.test.pem", "e.test.expires",
                                              "e.test.key", "e.test.pem", "shop.test.expires", "shop.test.key",
                                              "shop.test.pem"}));
    {
        std::shared_lock reading(ca->cache_lock);
        EXPECT_FALSE(ca->cache.contains("a.test"));
        EXPECT_TRUE(ca->cache.contains("e.test"));
    }
    EXPECT_EQ(prune_unused_leaves(*ca, {"shop.test"}, 2), 0u);
    // A pruned name that comes back gets a new leaf.
    EXPECT_TRUE(certificate_for_server_name(*ca, "a.test", now));
    EXPECT_TRUE(fs::exists(file("a.test.pem")));
}

TEST_F(LocalCaTest, TheLeafCacheKeepsItsLimit) {
    auto made = create_ca(ca_dir, certs_dir, "test", now);
    ASSERT_TRUE(made);
    auto& authority = const_cast<LocalCa&>(**made);
    authority.cache_limit = 3;
    for (const char* host : {"a.test", "b.test", "c.test", "d.test", "e.test"})
        ASSERT_TRUE(certificate_for_server_name(authority, host, now)) << host;
    std::shared_lock reading(authority.cache_lock);
    EXPECT_EQ(authority.cache.size(), 3u);
    EXPECT_TRUE(authority.cache.contains("e.test"));
}

TEST_F(SiteCertificates, ConcurrentRequestsForOneHostServeMatchingPairs) {
    std::vector<CaResult<CertifiedKeyPtr>> results(8);
    std::vector<std::thread> threads;
    // Each thread asks as if the stored one had run out, so every one of them issues.
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            auto issued = issue_site_certificate(*ca, "shop.test", now + static_cast<std::int64_t>(i) * 40'000'000);
            results[i] = issued ? certificate_for_server_name(*ca, "shop.test", now) : std::unexpected(issued.error());
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(X509_check_private_key((*result)->chain[0].get(), (*result)->key.get()), 1);
    }
    auto chain = read_certificate(read_file(file("shop.test.pem")));
    auto key = read_private_key(read_file(file("shop.test.key")));
    ASSERT_TRUE(chain && key);
    EXPECT_EQ(X509_check_private_key(chain->get(), key->get()), 1);
}

} // namespace
} // namespace wyvel::ca
