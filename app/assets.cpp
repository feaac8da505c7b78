#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace wyvel::app {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const AssetEntry* find(std::span<const AssetEntry> table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
    return it != table.end() && std::string_view(it->key) == key ? &*it : nullptr;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

std::optional<std::string> asset_key(std::string_view path) {
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        int hi = hex_digit(path[i + 1]), lo = hex_digit(path[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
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
        if (ends_with(key, row.suffix)) return std::string(row.mime);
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
    AssetAnswer answer{entry->key, mime_type(entry->key), std::string(entry->plain, '\0'), false};
    std::size_t size = answer.bytes.size();
    if (entry->plain > 0 &&
        (BrotliDecoderDecompress(entry->stored, entry->bytes, &size, reinterpret_cast<uint8_t*>(answer.bytes.data())) !=
             BROTLI_DECODER_RESULT_SUCCESS ||
         size != entry->plain))
        return std::nullopt;
    answer.html = ends_with(answer.key, ".html");
    return answer;
}

} // namespace wyvel::app
