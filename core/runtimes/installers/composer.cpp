#include "core/runtimes/installers/composer.hpp"

#include "core/base/async/keyed_lock.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/verified_download.hpp"
#include "core/runtimes/installers/install_steps.hpp"

#include <fmt/format.h>

namespace wyvel::runtimes {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t max_checksum_text = 64 * 1024;

// "https://host:8443/x" gives "host".
std::string host_of(std::string_view origin) {
    if (auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
    origin = origin.substr(0, origin.find('/'));
    if (!origin.starts_with('[')) origin = origin.substr(0, origin.find(':'));
    return std::string(origin);
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first word of the published text, white space being ASCII's and the Unicode spaces that
// UTF-8 writes in two or three bytes.
std::string_view first_word(std::string_view text) {
    auto space_at = [&](std::size_t i) -> std::size_t {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_space(c)) return 1;
        const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return 2;
        if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return 3;
        if (c == 0xe2 && next(1) == 0x80 && ((next(2) >= 0x80 && next(2) <= 0x8a) || next(2) == 0xa8 ||
                                              next(2) == 0xa9 || next(2) == 0xaf))
            return 3;
        if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return 3;
        if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return 3;
        return 0;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto width = space_at(begin);
        if (width == 0) break;
        begin += width;
    }
    std::size_t end = begin;
    while (end < text.size() && space_at(end) == 0) ++end;
    return text.substr(begin, end - begin);
}

KeyedLock& folder_locks() {
    static KeyedLock locks;
    return locks;
}

} // namespace

std::string composer_download_url(std::string_view origin) {
    return fmt::format("{}/download/latest-stable/composer.phar", origin);
}

asio::awaitable<downloads::InstallResult<fs::path>> install_composer(fs::path bin, std::string origin) {
    const fs::path target = bin / "composer.phar";
    if (is_plain_file(target)) co_return target;
    auto guard = co_await folder_locks().lock(bin.string());
    if (is_plain_file(target)) co_return target;

    const auto url = composer_download_url(origin);
    auto client = downloads::http_client();
    // The status isn't looked at: an error page simply has no digest for its first word.
    downloads::HttpRequest request;
    request.url = url + ".sha256";
    request.error_answers = true;
    request.max_body = max_checksum_text;
    std::string text;
    auto read = co_await downloads::http_request(
        client, request, [](const downloads::HttpHead&) { return true; },
        [&text](std::string_view chunk) {
            text += chunk;
            return true;
        });
    if (!read) co_return downloads::http_failure(read.error().message);
    const auto digest = first_word(text);
    if (digest.size() != 64) co_return downloads::unavailable(fmt::format("{} didn't publish a checksum", host_of(origin)));

    auto fetched = co_await downloads::download_verified(std::move(client), url, target, std::string(digest), {});
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    co_return target;
}

} // namespace wyvel::runtimes
