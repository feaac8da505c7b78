#pragma once
// Test support: independent checks made with outside programs, not with our own code: minisign
// key pairs and signatures, and sha256sum digests.

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::testing {

// Runs a shell command line; the test fails when it exits non-zero. Returns its standard output.
std::string shell(const std::string& command);
// The argument quoted for sh.
std::string sh_quote(const std::string& text);

struct MinisignKey {
    std::filesystem::path secret;
    std::string public_b64; // base64 of the public-key file, as the daemon carries it
};

// Whether the minisign program is here; tests that need it skip without it.
bool have_minisign();
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name = "test");
// base64 of the signature file of `data`; `legacy` signs the raw bytes instead of their digest.
std::string minisign_signature(const std::filesystem::path& dir, const MinisignKey& key, const std::string& data,
                               bool legacy = false);

// An OpenPGP signing key made by gpg in a keyring folder of the test's; keys made in one folder can
// sign together. Their creation time lies in the past, so signatures dated back still count.
struct OpenPgpKey {
    std::filesystem::path home;
    std::string uid;
    std::string armoured; // the public key block
};

bool have_gpg();
OpenPgpKey make_openpgp_key(const std::filesystem::path& home, const std::string& name);
// The armoured detached signature of `file` by every signer; `options` are added to gpg's (such as
// "--digest-algo SHA1").
std::string openpgp_signature(const std::vector<OpenPgpKey>& signers, const std::filesystem::path& file,
                              const std::string& options = "");

// The file's SHA-256 as sha256sum prints it.
std::string sha256sum(const std::filesystem::path& file);

} // namespace wyvel::testing
