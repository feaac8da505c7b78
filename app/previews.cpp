#include "app/previews.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstring>

namespace wyvel::app {

namespace {

constexpr std::string_view policy_prefix = "default-src 'none'; img-src * data: blob:; media-src * data: blob:; "
                                           "style-src * 'unsafe-inline'; font-src * data:; ";

const std::array<unsigned char, 16>& process_key() {
    static const std::array<unsigned char, 16> key = [] {
        std::array<unsigned char, 16> k{};
        RAND_bytes(k.data(), int(k.size()));
        return k;
    }();
    return key;
}

// SipHash-1-3 of the clock in nanoseconds under the process's random key.
std::string new_key() {
    static std::mutex lock;
    static __uint128_t last = 0;
    __uint128_t now = 0;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() > 0) now = __uint128_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    {
        // Two puts within one clock tick still get two keys.
        std::lock_guard guard(lock);
        if (now <= last) now = last + 1;
        last = now;
    }
    unsigned char input[16];
    for (int i = 0; i < 16; ++i) input[i] = static_cast<unsigned char>(now >> (8 * i));
    std::uint64_t digest = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    std::size_t written = 0;
    const bool ok = ctx && EVP_MAC_init(ctx, process_key().data(), process_key().size(), params) == 1 &&
                    EVP_MAC_update(ctx, input, sizeof input) == 1 && EVP_MAC_final(ctx, out, &written, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) RAND_bytes(out, sizeof out);  // still unguessable, only not a digest
    for (int i = 0; i < 8; ++i) digest |= std::uint64_t(out[i]) << (8 * i);
    return fmt::format("{:016x}", digest);
}

} // namespace

std::optional<PreviewKind> parse_preview_kind(std::string_view text) {
    if (text == "mail") return PreviewKind::mail;
    if (text == "response") return PreviewKind::response;
    return std::nullopt;
}

std::string Previews::put(PreviewKind kind, std::string html) {
    std::string key = new_key();
    std::lock_guard guard(lock_);
    entries_.push_back(Entry{key, kind, std::move(html)});
    while (entries_.size() > previews_kept) entries_.pop_front();
    return key;
}

PreviewAnswer Previews::serve(std::string_view path) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    PreviewAnswer answer;
    PreviewKind kind = PreviewKind::response;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == path; });
        if (it == entries_.end()) return answer;
        kind = it->kind;
        answer.body = it->html;
    }
    answer.status = 200;
    // Links in a mail open outside the frame; the window's popup handler hands them to the browser.
    if (kind == PreviewKind::mail) answer.body.insert(0, "<base target=\"_blank\">");
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy",
                       std::string(policy_prefix) + (kind == PreviewKind::mail ? "sandbox allow-popups allow-popups-to-escape-sandbox"
                                                                               : "sandbox")},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
    return answer;
}

} // namespace wyvel::app
