#include "tests/support/oracles.hpp"

#include "tests/support/publisher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

namespace wyvel::testing {

std::string shell(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        ADD_FAILURE() << "couldn't run " << command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer{};
    while (auto got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), got);
    const int status = ::pclose(pipe.release());
    if (status != 0) ADD_FAILURE() << command << " exited with " << status;
    return out;
}

std::string sh_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto pub = dir / (name + ".pub");
    const auto secret = dir / (name + ".key");
    shell("minisign -G -f -W -p " + sh_quote(pub) + " -s " + sh_quote(secret) + " >/dev/null");
    MinisignKey key;
    key.secret = secret;
    key.public_b64 = shell("base64 -w0 " + sh_quote(pub));
    return key;
}

std::string minisign_signature(const std::filesystem::path& dir, const MinisignKey& key, const std::string& data,
                               bool legacy) {
    const auto file = dir / "signed-data";
    const auto sig = dir / "signed-data.minisig";
    std::ofstream(file, std::ios::binary) << data;
    shell(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + sh_quote(key.secret) + " -m " +
          sh_quote(file) + " -x " + sh_quote(sig) + " >/dev/null");
    return shell("base64 -w0 " + sh_quote(sig));
}

bool have_gpg() { return std::system("command -v gpg >/dev/null 2>&1") == 0; }

namespace {

std::string gpg(const std::filesystem::path& home) {
    return "gpg --batch --quiet --no-tty --homedir " + sh_quote(home.string()) + " ";
}

} // namespace

OpenPgpKey make_openpgp_key(const std::filesystem::path& home, const std::string& name) {
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    OpenPgpKey key{home, name + "@example.test", ""};
    shell(gpg(home) + "--faked-system-time 20190101T000000 --pinentry-mode loopback --passphrase '' --quick-gen-key " +
          sh_quote(name + " <" + key.uid + ">") + " ed25519 sign never 2>/dev/null");
    key.armoured = shell(gpg(home) + "--armor --export " + sh_quote(key.uid));
    return key;
}

std::string openpgp_signature(const std::vector<OpenPgpKey>& signers, const std::filesystem::path& file,
                              const std::string& options) {
    if (signers.empty()) return {};
    std::string command = gpg(signers.front().home) + "--armor --detach-sign --output - " + options;
    for (const auto& key : signers) command += " -u " + sh_quote(key.uid);
    return shell(command + " " + sh_quote(file.string()) + " 2>/dev/null");
}

std::string sha256sum(const std::filesystem::path& file) {
    auto line = shell("sha256sum " + sh_quote(file));
    return line.substr(0, 64);
}

} // namespace wyvel::testing
