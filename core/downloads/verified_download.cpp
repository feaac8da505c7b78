/*
 * Downloads one URL to a file, hashing the bytes as they are written. `http_get` drives two
 * callbacks: the head callback opens the ".part" file, the chunk callback hashes, writes and
 * reports progress. After the body ends, the file is closed, the digest is compared if one was
 * expected, and a rename puts the file at its destination. Until that rename an existing
 * destination file is left alone.
 */
#include "core/downloads/verified_download.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace wyvel::downloads {

namespace fs = std::filesystem;

namespace {

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Pads each byte to two digits, so 0x0a gives "0a" and a 32-byte SHA-256 gives 64 characters.
std::string hex(const unsigned char* bytes, unsigned length) {
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// The part file stays in the destination's folder, so the final rename doesn't cross filesystems.
// "a.zip" and "a.tar" share "a.part", so they must not be downloaded into one folder at the same
// time.
fs::path part_path(const fs::path& dest) {
    fs::path part = dest;
    part.replace_extension("part");
    return part;
}

std::string download_progress_text(std::uint64_t written, std::optional<std::uint64_t> total) {
    // Multiplies before dividing, since integer division would otherwise give 0 until the end. A
    // total of zero takes the other branch to avoid dividing by it.
    if (total && *total != 0) return fmt::format("Downloading {}%", written * 100 / *total);
    return fmt::format("Downloading {} MB", written / 1'000'000);
}

bool digest_matches(std::string_view expected, std::string_view actual) {
    if (expected.size() != actual.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (lower_ascii(expected[i]) != lower_ascii(actual[i])) return false;
    return true;
}

asio::awaitable<InstallResult<std::string>> download_verified(HttpClient client, std::string url, fs::path dest,
                                                              std::optional<std::string> expected,
                                                              DownloadProgress on_progress) {
    std::error_code ec;
    if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) co_return io_failure(dest.parent_path(), ec.message());
    }

    const fs::path part = part_path(dest);
    std::unique_ptr<EVP_MD_CTX, DigestFree> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
        co_return unavailable("SHA-256 isn't available in this build's OpenSSL");

    // The temporary file is made only once the answer is known to be good.
    std::unique_ptr<std::FILE, FileClose> file;
    std::optional<std::uint64_t> announced;
    std::uint64_t written = 0;
    // The callbacks can return only a bool, so the reason for a local file failure is kept here
    // until `http_get` returns.
    std::optional<InstallError> own_failure;
    auto on_head = [&](const HttpHead& head) {
        announced = head.content_length;
        // Mode "w" cuts a part file left by an earlier attempt to zero length, and "e" keeps the
        // descriptor from being inherited by programs started meanwhile.
        file.reset(std::fopen(part.c_str(), "wbe"));
        if (!file) {
            own_failure = io_failure(part, std::strerror(errno)).error();
            return false;
        }
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            own_failure = io_failure(part, std::strerror(errno)).error();
            return false;
        }
        written += chunk.size();
        if (on_progress) on_progress(written, announced);
        return true;
    };
    // Read before the call, because `client` is moved in the same argument list and the order of
    // evaluation isn't fixed.
    const std::uint64_t limit = client.max_download_bytes;
    auto got = co_await http_get(std::move(client), url, HttpHeaders(), limit, on_head, on_chunk);
    if (!got) {
        // A stop caused by the file is reported as the Io failure, not as a failed download.
        if (got.error().stopped && own_failure) co_return std::unexpected(std::move(*own_failure));
        auto message = fmt::format("{}: {}", url, got.error().message);
        if (got.error().status == 404) co_return not_found_failure(std::move(message));
        co_return http_failure(std::move(message));
    }
    if (!file) {
        // An empty body still makes an (empty) file.
        file.reset(std::fopen(part.c_str(), "wbe"));
        if (!file) co_return io_failure(part, std::strerror(errno));
    }
    if (std::fflush(file.get()) != 0) co_return io_failure(part, std::strerror(errno));
    // `release()` hands over the file so the deleter doesn't close it again. The result is checked
    // because a write error may show up only on closing.
    if (std::fclose(file.release()) != 0) co_return io_failure(part, std::strerror(errno));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &length);
    std::string actual = hex(digest, length);

    if (expected && !digest_matches(*expected, actual)) {
        // An error from the removal is ignored so that the mismatch is what gets reported.
        fs::remove(part, ec);
        co_return checksum_failure(url, *expected, std::move(actual));
    }
    // On POSIX a rename replaces an existing destination in one step, so readers see the old file
    // or the complete new one.
    fs::rename(part, dest, ec);
    if (ec) co_return io_failure(dest, ec.message());
    co_return actual;
}

} // namespace wyvel::downloads
