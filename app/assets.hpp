#pragma once
// The web interface held in the program: a table of brotli-compressed files keyed by URL path,
// and the answer the app scheme gives for a request path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wyvel::app {

struct AssetEntry {
    const char* key;             // "/index.html"; the table is sorted by key
    const unsigned char* bytes;  // one brotli stream
    std::size_t stored;
    std::size_t plain;
};

// The table embed_assets generated from the built interface.
std::span<const AssetEntry> embedded_assets();

// The policy of every page of the app. Pages reach the daemon only through the bridge, never over
// the network, and frames show only previews.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; frame-src dkpreview:; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

struct AssetAnswer {
    std::string key;  // the entry that answered
    std::string mime;
    std::string bytes;
    bool html = false;  // carries the security policy
    std::string_view cache_control;
};

// The key a request path names: a trailing "/" dropped, percent-decoded, "" meaning
// "/index.html". Nothing for a path that decodes to a NUL or a bad escape.
std::optional<std::string> asset_key(std::string_view path);

// Looks `path` up in `table`, falling back to "<key>.html", "<key>/index.html" and then the start
// page, and decompresses the entry. Nothing only when the table has no start page or an entry
// doesn't decompress to its recorded size. Files under /assets/ carry a content hash in their name,
// so they may be kept for good; everything else is asked for again.
std::optional<AssetAnswer> answer_asset(std::span<const AssetEntry> table, std::string_view path);

// The type of a file, from its name.
std::string mime_type(std::string_view key);

} // namespace wyvel::app
