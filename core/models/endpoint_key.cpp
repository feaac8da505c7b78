/*
 * Makes, stores and compares the endpoint key. A read answers from memory if it can, then from the
 * secrets file, and saves a fresh key when the file holds none worth keeping; a rotation makes a
 * new one regardless. Both write the file before they set state.endpoint_key, and hold key_lock
 * over both steps so that file and memory agree.
 */
#include "core/models/endpoint_key.hpp"

#include "core/codec/json_codec.hpp"
#include "core/config/secrets_file.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/models/models_of.hpp"
#include "core/models/models_state.hpp"

#include <boost/describe.hpp>
#include <openssl/rand.h>

#include <stdexcept>

namespace wyvel::models {

struct AiSecrets {
    std::optional<std::string> key;
};
BOOST_DESCRIBE_STRUCT(AiSecrets, (), (key))

} // namespace wyvel::models

namespace wyvel::codec {
template <>
struct Options<models::AiSecrets> {
    static constexpr FieldOption fields[] = {{.member = "key", .omit_default = true}};
};
} // namespace wyvel::codec

namespace wyvel::models {
namespace {

constexpr std::string_view prefix = "dk-local-";

std::filesystem::path ai_path(const engine::Engine& engine) {
    return config::secrets_path(data_dir_of(engine), "ai.json");
}

// A stored key stays as the user left it while it keeps the prefix; anything else is replaced.
bool keeps_key_prefix(std::string_view text) { return text.starts_with(prefix); }

engine::EngineError save_failed(const Error& error) {
    return engine::EngineError::other("Couldn't save the key: " + error.message());
}

} // namespace

std::string new_endpoint_key() {
    // 32 bytes give 64 digits, the high half first: 0xa7 becomes "a7". If the generator fails, the
    // exception leaves before any key is built.
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the system's random generator failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string key(prefix);
    for (unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 0xF];
    }
    return key;
}

bool same_key(std::string_view sent, std::string_view key) {
    const std::size_t n = std::max(sent.size(), key.size());
    // Different lengths start diff at 1, and OR can't bring it back to 0. The loop alone would not
    // do: it pads the shorter side with zeros, so a key followed by a zero byte would match the
    // key itself.
    unsigned char diff = sent.size() == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = i < sent.size() ? static_cast<unsigned char>(sent[i]) : 0;
        const unsigned char b = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        diff |= static_cast<unsigned char>(a ^ b);
    }
    return diff == 0;
}

std::optional<std::string> read_ai_secrets(const engine::Engine& engine) {
    return config::read_secrets_file<AiSecrets>(ai_path(engine)).record.key;
}

engine::EngineResult<std::string> read_endpoint_key(engine::Engine& engine) {
    auto& state = *models_of(engine);
    // Held through the file's read and write, so two first callers can't each make a key and leave
    // one of them with a key already overwritten.
    std::lock_guard hold(state.key_lock);
    if (state.endpoint_key) return *state.endpoint_key;
    auto stored = read_ai_secrets(engine);
    std::string key;
    if (stored && keeps_key_prefix(*stored)) {
        key = *stored;
    } else {
        key = new_endpoint_key();
        if (auto written = config::write_secrets_file(ai_path(engine), AiSecrets{key}); !written)
            return std::unexpected(save_failed(written.error()));
    }
    state.endpoint_key = key;
    return key;
}

engine::EngineResult<std::string> rotate_endpoint_key(engine::Engine& engine) {
    auto& state = *models_of(engine);
    // rotate_lock comes before key_lock; code that needs both must take them in this order.
    std::lock_guard serial(state.rotate_lock);
    // The file and the kept key change under one hold, so a first read can't slip between them.
    std::lock_guard hold(state.key_lock);
    auto key = new_endpoint_key();
    // A failed save returns before the assignment, so the old key stays in force.
    if (auto written = config::write_secrets_file(ai_path(engine), AiSecrets{key}); !written)
        return std::unexpected(save_failed(written.error()));
    state.endpoint_key = key;
    return key;
}

} // namespace wyvel::models
