#include "core/services/sites/local_credentials.hpp"

#include "core/config/secrets_file.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace wyvel::services {
namespace {

bool lower_letters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Uniform letters: bytes at or above 234 (9 * 26) are drawn again so none is favoured.
std::string random_letters(std::size_t count) {
    std::string out;
    while (out.size() < count) {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw std::runtime_error("the random number generator failed");
        }
        for (unsigned char b : bytes) {
            if (b >= 234 || out.size() == count) continue;
            out.push_back(static_cast<char>('a' + b % 26));
        }
    }
    return out;
}

} // namespace

bool valid_services_key(std::string_view key) { return key.size() == 5 && lower_letters(key); }

bool valid_storage_secret_key(std::string_view key) {
    return key.size() == 12 && key[5] == '-' && lower_letters(key.substr(0, 5)) && lower_letters(key.substr(6));
}

LocalCredentials random_local_credentials() {
    return {random_letters(5), random_letters(5) + "-" + random_letters(6)};
}

Result<LocalCredentials> load_local_credentials(const std::filesystem::path& data_dir) {
    auto path = config::secrets_path(data_dir, local_credentials_file);
    auto read = config::read_secrets_file<LocalCredentials>(path);
    auto credentials = std::move(read.record);
    bool changed = false;
    LocalCredentials fresh;
    try {
        fresh = random_local_credentials();
    } catch (const std::runtime_error& e) {
        return fail(Error(e.what()).context("couldn't make the local service keys"));
    }
    if (!valid_services_key(credentials.services_key)) {
        credentials.services_key = fresh.services_key;
        changed = true;
    }
    if (!valid_storage_secret_key(credentials.storage_secret_key)) {
        credentials.storage_secret_key = fresh.storage_secret_key;
        changed = true;
    }
    if (changed) {
        // Servers and sites must never get keys that the next read would not give again.
        if (auto saved = config::write_secrets_file(path, credentials); !saved) {
            return fail(std::move(saved.error()).context("couldn't save the local service keys"));
        }
    }
    return credentials;
}

} // namespace wyvel::services
