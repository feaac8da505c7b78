#include "core/services/sites/reverb_credentials.hpp"

#include "core/base/hash.hpp"
#include "core/codec/json_value.hpp"
#include "core/platform/files.hpp"
#include "core/services/service_list.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>

namespace wyvel::services {

namespace {

// Far more than three short members; a larger file is not ours.
constexpr std::size_t max_file_bytes = 16 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(max_file_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > max_file_bytes) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<ReverbCredentials> parse(const std::string& text) {
    auto json = codec::parse_json(text).value_or(nullptr);
    if (!json.is_object()) return std::nullopt;
    ReverbCredentials credentials;
    for (auto [name, into] : {std::pair{"id", &credentials.id}, std::pair{"key", &credentials.key},
                              std::pair{"secret", &credentials.secret}}) {
        auto it = json.find(name);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        *into = it->get<std::string>();
    }
    return credentials;
}

template <std::size_t N>
std::string random_hex() {
    std::array<std::uint8_t, N> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
        // The system's random source is gone; the process can't make secrets at all.
        std::abort();
    }
    return to_hex(bytes);
}

} // namespace

ReverbCredentials reverb_credentials(const ServiceDirs& dirs) {
    const auto file = dirs.data / "credentials.json";
    if (auto text = read_small_file(file)) {
        if (auto credentials = parse(*text)) return *credentials;
    }
    ReverbCredentials made{"wyvel", random_hex<10>(), random_hex<20>()};
    nlohmann::ordered_json json{{"id", made.id}, {"key", made.key}, {"secret", made.secret}};
    // The secret is a secret: the file is private, and a failed write still hands out the values.
    std::error_code ec;
    std::filesystem::create_directories(dirs.data, ec);
    if (!ec && platform::write_atomically(file, json.dump())) platform::make_private(file, false);
    return made;
}

} // namespace wyvel::services
