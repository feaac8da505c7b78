#include "core/base/testing/temp_folder.hpp"
#include "core/ca/certificate_profiles.hpp"
#include "core/ca/trust_bundle.hpp"
#include "core/ca/trust_marker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace wyvel::ca {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A certificate of its own, as DER and as the LF PEM text that files hold.
struct TestCertificate {
    std::string der;
    std::string pem;
};
TestCertificate make_certificate(const std::string& tld) {
    auto key = generate_p256_key();
    auto certificate = build_ca_certificate(key->get(), tld, 1'800'000'000);
    unsigned char* der = nullptr;
    int size = i2d_X509(certificate->get(), &der);
    TestCertificate out{std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)), {}};
    OPENSSL_free(der);
    out.pem = pem_encode_certificate(out.der);
    return out;
}

class TrustFiles : public wyvel::testing::TempFolderTest {};

TEST(PemEncoding, CutsBase64IntoLinesOf64) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> lines;
    };
    const Case cases[] = {{48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {1, {4}}};
    for (const auto& c : cases) {
        auto pem = pem_encode_certificate(std::string(c.bytes, '\xfb'));
        std::vector<std::size_t> lines;
        std::istringstream in(pem);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all.front(), "-----BEGIN CERTIFICATE-----");
        EXPECT_EQ(all.back(), "-----END CERTIFICATE-----");
        for (std::size_t i = 1; i + 1 < all.size(); ++i) lines.push_back(all[i].size());
        EXPECT_EQ(lines, c.lines) << c.bytes;
        EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
        EXPECT_EQ(pem.find('\r'), std::string::npos);
    }
    EXPECT_EQ(pem_encode_certificate("\x01\x02\x03"), "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem_encode_all({}), "");
}

TEST_F(TrustFiles, BundleHoldsEachRootOnceInOrderThenTheLocalAuthority) {
    auto a = make_certificate("a"), b = make_certificate("b"), c = make_certificate("c"), d = make_certificate("d");
    put(dir / "public.crt", a.pem + b.pem);
    // A duplicate, a private root, a damaged block and a block of another kind.
    put(dir / "platform.pem", b.pem + "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" + c.pem +
                                  "-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n");
    fs::create_directory(dir / "certs");
    put(dir / "certs" / "d.pem", d.pem);
    put(dir / "certs" / "e.pem", "no certificate here");
    fs::create_directory_symlink(dir / "certs", dir / "certs" / "loop");

    RootSources sources{dir / "public.crt", {dir / "platform.pem", dir / "missing.pem"}, {dir / "certs", dir / "nowhere"}};
    const std::string ca_pem = "-----BEGIN CERTIFICATE-----\r\nlocal\r\n-----END CERTIFICATE-----\r\n";
    auto path = write_ca_bundle(dir / "home", ca_pem, sources);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, dir / "home" / "generated" / "ca-bundle.pem");
    EXPECT_EQ(read(*path), a.pem + b.pem + c.pem + d.pem + "\n# Quenlo Local CA\n" + ca_pem);

    // The built-in list alone when the platform store is unreadable.
    EXPECT_EQ(load_root_certificates({dir / "public.crt", {dir / "missing"}, {}}), (std::vector<std::string>{a.der, b.der}));
}

TEST_F(TrustFiles, BundleIsBuiltAgainOnlyWhenWhatItHoldsCouldHaveChanged) {
    auto a = make_certificate("a"), b = make_certificate("b");
    put(dir / "public.crt", a.pem);
    fs::create_directory(dir / "certs");
    const RootSources sources{dir / "public.crt", {}, {dir / "certs"}};
    const auto bundle = dir / "home" / "generated" / "ca-bundle.pem";
    // A bundle that is kept still holds the mark put into it; a rebuilt one doesn't.
    const std::string mark = "kept as it was";
    auto write = [&](std::string_view ca_pem) {
        auto path = write_ca_bundle(dir / "home", ca_pem, sources);
        EXPECT_TRUE(path) << path.error().message();
    };
    write("local");
    put(bundle, mark);
    write("local");
    EXPECT_EQ(read(bundle), mark);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::string ca_pem = "local";
    };
    const Step steps[] = {
        {"a root added to the folder", [&] { put(dir / "certs" / "b.pem", b.pem); }},
        {"another authority", [] {}, "other"},
        {"the public list rewritten", [&] { put(dir / "public.crt", a.pem + b.pem); }},
        {"the bundle removed", [&] { fs::remove(bundle); }},
    };
    for (const auto& step : steps) {
        step.change();
        write(step.ca_pem);
        EXPECT_NE(read(bundle), mark) << step.what;
        EXPECT_TRUE(read(bundle).ends_with(step.ca_pem)) << step.what;
        put(bundle, mark);
        write(step.ca_pem);
        EXPECT_EQ(read(bundle), mark) << step.what << ": kept once built";
    }
    fs::remove(bundle);
    write("local");
    EXPECT_EQ(read(bundle), a.pem + b.pem + "\n# Quenlo Local CA\n" + "local");
}

TEST_F(TrustFiles, BundleThatCannotBeWrittenIsAnError) {
    put(dir / "generated", "a file in the way");
    auto path = write_ca_bundle(dir, "ca", RootSources{dir / "none", {}, {}});
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().message().find((dir / "generated").string()), std::string::npos) << path.error().message();
}

class Environment {
public:
    Environment(std::optional<std::string> file, std::optional<std::string> folders) {
        save("SSL_CERT_FILE", file);
        save("SSL_CERT_DIR", folders);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    void save(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RootSources, EnvironmentReplacesThePlatformDefaults) {
    struct Case {
        std::optional<std::string> file, folders;
        std::vector<fs::path> want_files, want_folders;
    };
    const fs::path default_file = X509_get_default_cert_file(), default_dir = X509_get_default_cert_dir();
    const Case cases[] = {
        {std::nullopt, std::nullopt, {default_file}, {default_dir}},
        {std::nullopt, ":::", {default_file}, {default_dir}},
        {"/x/roots.pem", std::nullopt, {"/x/roots.pem"}, {}},
        {std::nullopt, "/a::/b:", {}, {"/a", "/b"}},
        {"/x/roots.pem", "/a", {"/x/roots.pem"}, {"/a"}},
    };
    for (const auto& c : cases) {
        Environment env(c.file, c.folders);
        auto sources = root_sources_from_environment();
        EXPECT_EQ(sources.public_roots, fs::path("/etc/ssl/certs/ca-certificates.crt"));
        EXPECT_EQ(sources.files, c.want_files) << c.file.value_or("-") << " " << c.folders.value_or("-");
        EXPECT_EQ(sources.folders, c.want_folders) << c.file.value_or("-") << " " << c.folders.value_or("-");
    }
}

TEST_F(TrustFiles, TrustMarkerCountsOnlyForTheAuthorityItWasWrittenFor) {
    const std::string ca_pem = "-----BEGIN CERTIFICATE-----\r\nx\r\n-----END CERTIFICATE-----\r\n";
    EXPECT_FALSE(ca_is_trusted(dir, ca_pem));
    ASSERT_TRUE(mark_ca_trusted(dir, ca_pem, true));
    const auto marker = read(dir / "trusted");
    EXPECT_EQ(marker.size(), 64u);
    EXPECT_EQ(marker.find_first_not_of("0123456789abcdef"), std::string::npos) << marker;
    EXPECT_TRUE(ca_is_trusted(dir, ca_pem));
    put(dir / "trusted", marker + "\r\n");
    EXPECT_TRUE(ca_is_trusted(dir, ca_pem));
    EXPECT_FALSE(ca_is_trusted(dir, ca_pem + " "));

    ASSERT_TRUE(mark_ca_trusted(dir, ca_pem, false));
    EXPECT_FALSE(fs::exists(dir / "trusted"));
    EXPECT_TRUE(mark_ca_trusted(dir, ca_pem, false)) << "nothing to remove";
    put(dir / "file", "in the way");
    EXPECT_FALSE(mark_ca_trusted(dir / "file", ca_pem, true));
}

} // namespace
} // namespace wyvel::ca
