#include "voice/testing/tiny_whisper_model.hpp"

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace wyvel::voice::testing {
namespace {

constexpr std::int32_t n_vocab = 51864; // English-only: the special tokens follow the 50256 words
constexpr std::int32_t n_words = 50256;
constexpr std::int32_t audio_ctx = 1500, heads = 2, layers = 1, text_ctx = 64, mels = 80;

struct Writer {
    std::ofstream out;
    std::int32_t state;
    std::mt19937 random{63};

    void i32(std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
    void f32(float v) { out.write(reinterpret_cast<const char*>(&v), 4); }

    void tensor(const std::string& name, std::vector<std::int32_t> shape) {
        i32(static_cast<std::int32_t>(shape.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(0); // f32
        std::int64_t count = 1;
        for (auto d : shape) {
            i32(d);
            count *= d;
        }
        out.write(name.data(), static_cast<std::streamsize>(name.size()));
        std::uniform_real_distribution<float> weight(-0.1f, 0.1f);
        for (std::int64_t i = 0; i < count; ++i) f32(weight(random));
    }

    void block(const std::string& prefix, bool cross) {
        for (const char* part : {"mlp_ln", "attn_ln"}) {
            tensor(prefix + part + ".weight", {state});
            tensor(prefix + part + ".bias", {state});
        }
        tensor(prefix + "mlp.0.weight", {state, 4 * state});
        tensor(prefix + "mlp.0.bias", {4 * state});
        tensor(prefix + "mlp.2.weight", {4 * state, state});
        tensor(prefix + "mlp.2.bias", {state});
        std::vector<std::string> attentions{"attn"};
        if (cross) {
            attentions.push_back("cross_attn");
            tensor(prefix + "cross_attn_ln.weight", {state});
            tensor(prefix + "cross_attn_ln.bias", {state});
        }
        for (const auto& a : attentions) {
            tensor(prefix + a + ".query.weight", {state, state});
            tensor(prefix + a + ".query.bias", {state});
            tensor(prefix + a + ".key.weight", {state, state});
            tensor(prefix + a + ".value.weight", {state, state});
            tensor(prefix + a + ".value.bias", {state});
            tensor(prefix + a + ".out.weight", {state, state});
            tensor(prefix + a + ".out.bias", {state});
        }
    }
};

} // namespace

void write_tiny_whisper_model(const std::filesystem::path& path, std::int32_t width) {
    Writer w{std::ofstream(path, std::ios::binary), width};
    const std::int32_t state = width;
    w.i32(0x67676d6c); // "ggml"
    for (std::int32_t v : {n_vocab, audio_ctx, state, heads, layers, text_ctx, state, heads, layers, mels, 0}) w.i32(v);
    w.i32(mels);
    w.i32(201);
    for (int i = 0; i < mels * 201; ++i) w.f32(i % 201 == (i / 201) * 2 ? 1.0f : 0.0f);
    w.i32(n_words);
    for (std::int32_t i = 0; i < n_words; ++i) {
        // The decoder looks up the blank token by its text.
        std::string word = i == 220 ? " " : " w" + std::to_string(i);
        w.i32(static_cast<std::int32_t>(word.size()));
        w.out.write(word.data(), static_cast<std::streamsize>(word.size()));
    }
    w.tensor("encoder.positional_embedding", {state, audio_ctx});
    w.tensor("encoder.conv1.weight", {3, mels, state});
    w.tensor("encoder.conv1.bias", {1, state});
    w.tensor("encoder.conv2.weight", {3, state, state});
    w.tensor("encoder.conv2.bias", {1, state});
    w.tensor("encoder.ln_post.weight", {state});
    w.tensor("encoder.ln_post.bias", {state});
    for (int i = 0; i < layers; ++i) w.block("encoder.blocks." + std::to_string(i) + ".", false);
    w.tensor("decoder.positional_embedding", {state, text_ctx});
    w.tensor("decoder.token_embedding.weight", {state, n_vocab});
    w.tensor("decoder.ln.weight", {state});
    w.tensor("decoder.ln.bias", {state});
    for (int i = 0; i < layers; ++i) w.block("decoder.blocks." + std::to_string(i) + ".", true);
}

} // namespace wyvel::voice::testing
