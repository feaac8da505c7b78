#pragma once
// HTML the app didn't write (a caught mail, an answer's body), kept in memory under a key the page
// loads through the preview scheme, answered with a policy that lets no script or frame run.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::app {

enum class PreviewKind { mail, response };
std::optional<PreviewKind> parse_preview_kind(std::string_view text);

inline constexpr std::size_t previews_kept = 16;

struct PreviewAnswer {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;  // in this order
    std::string body;
};

class Previews {
public:
    // The new preview's key: 16 lower-case hex digits no page can guess.
    std::string put(PreviewKind kind, std::string html);
    // `path` as the scheme gives it; leading slashes are dropped.
    PreviewAnswer serve(std::string_view path) const;

private:
    struct Entry {
        std::string key;
        PreviewKind kind;
        std::string html;
    };
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
};

} // namespace wyvel::app
