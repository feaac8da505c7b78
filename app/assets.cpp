#include "app/assets.hpp"

#include "core/api/router.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace wyvel::app {
namespace {

const AssetEntry* find(std::span<const AssetEntry> table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
    return it != table.end() && std::string_view(it->key) == key ? &*it : nullptr;
}

} // namespace

std::optional<std::string> asset_key(std::string_view path) {
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto decoded_path = api::percent_decode(path);
    if (!decoded_path) return std::nullopt;
    std::string decoded = std::move(*decoded_path);
    while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    if (decoded.empty()) decoded = "index.html";
    return "/" + decoded;
}

std::string mime_type(std::string_view key) {
    struct Row {
        std::string_view suffix, mime;
    };
    static constexpr Row rows[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".map", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
        {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& row : rows)
        if (key.ends_with(row.suffix)) return std::string(row.mime);
    return "application/octet-stream";
}

std::optional<AssetAnswer> answer_asset(std::span<const AssetEntry> table, std::string_view path) {
    const AssetEntry* entry = nullptr;
    if (auto key = asset_key(path)) {
        entry = find(table, *key);
        if (!entry) entry = find(table, *key + ".html");
        if (!entry) entry = find(table, *key + "/index.html");
    }
    if (!entry) entry = find(table, "/index.html");
    if (!entry) return std::nullopt;
    AssetAnswer answer{entry->key, mime_type(entry->key), std::string(entry->plain, '\0'), false, "no-cache"};
    std::size_t size = answer.bytes.size();
    if (entry->plain > 0 &&
        (BrotliDecoderDecompress(entry->stored, entry->bytes, &size, reinterpret_cast<uint8_t*>(answer.bytes.data())) !=
             BROTLI_DECODER_RESULT_SUCCESS ||
         size != entry->plain))
        return std::nullopt;
    answer.html = answer.key.ends_with(".html");
    // Decided by the entry that answered: a missing asset answered with the start page must not stick.
    if (answer.key.starts_with("/assets/")) answer.cache_control = "max-age=31536000, immutable";
    return answer;
}

} // namespace wyvel::app
