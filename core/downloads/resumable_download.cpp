/*
 * Fetches one file in steps that each depend on the one before: hash the bytes already held, check
 * the room left, ask by HEAD whether the entity is the same, GET the rest or the whole, then
 * compare size and digest and rename the part file into place. A shared Transfer carries the state
 * between the blocking job, the HTTP callbacks and the coroutine. Its running hash, its byte count
 * and the part file must advance together and in file order, because the final digest comes from
 * that hash and not from a second reading.
 */
#include "core/downloads/resumable_download.hpp"

#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/downloads/verified_download.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace wyvel::downloads {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t reread_buffer = 1024 * 1024;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Bytes of 0x80 and above fail whether char is signed or not: they are either negative or greater
// than 0x7e. An empty text passes.
bool visible_ascii(std::string_view text) {
    for (char c : text)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

// No tag means no resume, so a missing, unreadable or non-UTF-8 file gives nullopt and not an
// error. Trimming lets a tag saved with a line break still equal the server's.
std::optional<std::string> read_saved_tag(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    auto tag = text.str();
    if (utf8_lossy(tag) != tag) return std::nullopt;
    return std::string(trim_unicode_space(tag));
}

std::string hex(const unsigned char* bytes, unsigned length) {
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// What the transfer thread and the awaiting task share for one download.
struct Transfer {
    std::string url;
    fs::path part, tag;
    std::uint64_t size = 0;
    std::unique_ptr<EVP_MD_CTX, DigestFree> sha{EVP_MD_CTX_new()};
    // Bytes of the part file that the hash has taken in; also the offset at which a range request
    // starts.
    std::uint64_t have = 0;
    std::optional<std::string> saved_tag;
    PullProgress progress;

    // On an early return this closes with the last reference to the Transfer, which writes out
    // what stdio still buffers for the next call to resume from.
    std::unique_ptr<std::FILE, FileClose> out;
    // The HTTP callbacks can only return false to stop, so they leave the reason here for the
    // coroutine to return.
    std::optional<InstallError> failed;
    // Tells a body longer than the expected size from other stops; it leads to the final size and
    // digest check, not to an HTTP error.
    bool overflow = false;

    // Leaves the part file on disk as it is; open_part(false) is what truncates it.
    void restart() {
        EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
        have = 0;
    }

    // The tag of an answer whose body replaces the part file goes to the tag file first.
    bool keep_tag(const std::optional<std::string>& header) {
        auto etag = response_etag(header);
        std::error_code ec;
        // If-Range needs a strong tag, so a weak or missing one removes the old tag file, and a
        // later call then begins at the first byte.
        if (!etag || etag->starts_with("W/")) {
            fs::remove(tag, ec);
            return true;
        }
        std::unique_ptr<std::FILE, FileClose> file(std::fopen(tag.c_str(), "wbe"));
        // release() gives the handle to this fclose, so the deleter doesn't close it again and an
        // error that shows up only on closing is still caught.
        if (!file || std::fwrite(etag->data(), 1, etag->size(), file.get()) != etag->size() ||
            std::fclose(file.release()) != 0) {
            failed = io_failure(tag, std::strerror(errno)).error();
            return false;
        }
        return true;
    }

    bool open_part(bool append) {
        out.reset(std::fopen(part.c_str(), append ? "abe" : "wbe"));
        if (!out) {
            failed = io_failure(part, std::strerror(errno)).error();
            return false;
        }
        return true;
    }

    bool write(std::string_view chunk) {
        // A chunk that would pass the end is dropped whole, before it reaches the hash or the
        // file: with size 1000 and 900 held, a chunk of 200 makes 1100 and stops the transfer.
        if (have + chunk.size() > size) {
            overflow = true;
            return false;
        }
        EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size());
        if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
            failed = io_failure(part, std::strerror(errno)).error();
            return false;
        }
        have += chunk.size();
        // The lower bound of 1 avoids dividing by zero for an empty file.
        const float fraction = static_cast<float>(have) / static_cast<float>(std::max<std::uint64_t>(size, 1));
        // Reports come in steps of at least 0.01, plus one at the end. The last figure belongs to
        // the caller and restart() doesn't reset it, so a transfer begun again stays quiet until
        // it passes the old mark or finishes.
        if (have == size || fraction - *progress.last_reported >= 0.01f) {
            *progress.last_reported = fraction;
            if (progress.report) progress.report(fraction);
        }
        return true;
    }
};

// Feeds the part file into the hash; a part file that can't be opened only costs the resume.
InstallResult<void> reread_part(Transfer& t) {
    std::unique_ptr<std::FILE, FileClose> in(std::fopen(t.part.c_str(), "rbe"));
    if (!in) return {};
    std::vector<char> buffer(reread_buffer);
    while (true) {
        const auto got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0) {
            EVP_DigestUpdate(t.sha.get(), buffer.data(), got);
            t.have += got;
        }
        // fread returns less than a full buffer only at the end or on an error, and ferror tells
        // which. A file of exactly 1 MiB takes a second read that returns 0.
        if (got < buffer.size()) {
            if (std::ferror(in.get())) return io_failure(t.part, std::strerror(errno));
            return {};
        }
    }
}

// How one GET answer is taken.
enum class Answer { body, plain_again, whole, refused };

std::unexpected<InstallError> http_error(const std::string& url, const HttpFailure& failure) {
    return http_failure(fmt::format("{}: {}", url, failure.message));
}

} // namespace

fs::path part_path_of(const fs::path& dest) { return fs::path(dest.string() + ".part"); }
fs::path tag_path_of(const fs::path& dest) { return fs::path(dest.string() + ".part.etag"); }

std::optional<std::string> response_etag(const std::optional<std::string>& header) {
    if (!header || !visible_ascii(*header)) return std::nullopt;
    return *header;
}

std::string no_room_text(std::uint64_t needed, std::uint64_t free) {
    // A GB here is 10^9 bytes. With one decimal, two sizes that differ by little can read the
    // same.
    return fmt::format("There isn't room for it: it needs {:.1f} GB more and {:.1f} GB is free. Free up some space, "
                       "then try again.",
                       static_cast<double>(needed) / 1e9, static_cast<double>(free) / 1e9);
}

InstallResult<std::uint64_t> statvfs_free_space(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return io_failure(folder, std::strerror(errno));
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it counts in.
    // Both are widened first so that the product can't overflow a narrower type.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Success means that dest holds exactly the expected size and digest. A size or digest mismatch
// removes the part and tag files; a broken transfer or a stop keeps them.
asio::awaitable<InstallResult<void>> download_resumable(PullProgress progress, HttpClient client, ResumableFile file,
                                                        FreeSpace free_space) {
    if (!file.dest.has_parent_path()) co_return unavailable(file.dest.string() + " has no folder");
    const fs::path parent = file.dest.parent_path();
    {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) co_return io_failure(parent, ec.message());
    }

    auto t = std::make_shared<Transfer>();
    t->url = file.url;
    t->part = part_path_of(file.dest);
    t->tag = tag_path_of(file.dest);
    t->size = file.size;
    t->progress = std::move(progress);
    if (!t->sha) co_return unavailable("SHA-256 isn't available in this build's OpenSSL");
    t->restart();

    auto read_state = [t]() -> InstallResult<void> {
        t->saved_tag = read_saved_tag(t->tag);
        // Without a tag nothing could show that the old bytes belong to the same entity, so they
        // aren't read and the count stays 0.
        if (!t->saved_tag) return {};
        return reread_part(*t);
    };
    auto state = co_await run_blocking(std::move(read_state));
    // The outer result is the failure of the blocking job itself, the inner one that of
    // read_state.
    if (!state) co_return io_failure(t->part, state.error().message());
    if (!*state) co_return std::unexpected(std::move(state->error()));
    // A part file longer than the whole can't be its beginning. Starting over also keeps the
    // subtraction below from wrapping round.
    if (t->have > t->size) t->restart();

    auto free = free_space(parent);
    if (!free) co_return std::unexpected(std::move(free.error()));
    const std::uint64_t needed = t->size - t->have;
    if (needed > *free) co_return unavailable(no_room_text(needed, *free));

    if (t->have > 0 && t->saved_tag) {
        HttpRequest head;
        head.url = file.url;
        head.head = true;
        head.error_answers = true;
        head.stopped = t->progress.stopped;
        std::optional<std::string> etag;
        auto on_head = [&etag](const HttpHead& answer) {
            etag = response_etag(answer.etag);
            return true;
        };
        auto asked = co_await http_request(client, head, on_head, [](std::string_view) { return true; });
        if (!asked) co_return http_error(file.url, asked.error());
        // The status of the HEAD isn't looked at: an answer without the saved tag just means a
        // full download, and the GET then reports any refusal.
        if (!etag || *etag != *t->saved_tag) t->restart();
    }

    bool ranged = t->have > 0 && t->saved_tag;
    // The second round runs only after a 206 that starts at the wrong byte, and asks for the whole
    // body without a range.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest get;
        get.url = file.url;
        get.error_answers = true;
        // The client's own cap on bodies is lifted because write() already holds the body to the
        // expected size.
        get.max_body = std::numeric_limits<std::uint64_t>::max();
        get.stopped = t->progress.stopped;
        if (ranged) {
            // If the entity changes after the HEAD, If-Range makes the server send all of the new
            // one with a 200 instead of a piece that doesn't fit. With 1200000 bytes held the
            // range is "bytes=1200000-".
            get.headers = {{"Range", fmt::format("bytes={}-", t->have)}, {"If-Range", *t->saved_tag}};
        }
        auto answer = std::make_shared<Answer>(Answer::body);
        auto status = std::make_shared<unsigned>(0);
        auto on_head = [t, answer, status, ranged, attempt](const HttpHead& head) {
            *status = head.status;
            bool resuming = false;
            // The closing dash matters: without it, an offset of 120 would also match an answer
            // that starts at 1200.
            const bool match = head.content_range && visible_ascii(*head.content_range) &&
                               head.content_range->starts_with(fmt::format("bytes {}-", t->have));
            if (head.status == 206 && attempt == 0 && ranged) {
                if (!match) {
                    *answer = Answer::plain_again;
                    return false;
                }
                resuming = true;
            } else if (head.status == 206) {
                // No range was asked for here and the count is 0, so the answer is taken as a body
                // from the first byte and left to the final check.
                resuming = t->have > 0;
            } else if (head.status == 416 && t->have == t->size) {
                *answer = Answer::whole;
                // The range began right at the end of the file, so nothing is left to fetch; the
                // digest is still checked below.
                return false;
            }
            if (head.status >= 400) {
                *answer = Answer::refused;
                return false;
            }
            if (!resuming) {
                // This body starts at byte 0 even if a range was requested, so the hash and count
                // go back to zero before its first chunk arrives.
                t->restart();
                if (!t->keep_tag(head.etag)) return false;
            }
            return t->open_part(resuming);
        };
        auto on_chunk = [t](std::string_view chunk) {
            return !(t->progress.stopped && t->progress.stopped()) && t->write(chunk);
        };
        auto got = co_await http_request(client, get, on_head, on_chunk);
        // The answer is looked at before got, so that a transfer on_head ended on purpose isn't
        // taken for an HTTP failure.
        if (*answer == Answer::plain_again) {
            t->restart();
            ranged = false;
            continue;
        }
        if (*answer == Answer::refused) co_return http_failure(fmt::format("{}: HTTP status {}", file.url, *status));
        if (*answer == Answer::whole) break;
        if (!got && !(got.error().stopped && t->overflow)) {
            if (t->failed) co_return std::unexpected(std::move(*t->failed));
            co_return http_error(file.url, got.error());
        }
        if (!t->out && !t->open_part(false)) co_return std::unexpected(std::move(*t->failed));
        // The bytes must be on disk before the rename, or a crash could leave the final name on a
        // file with missing contents.
        if (std::fflush(t->out.get()) != 0 || ::fsync(::fileno(t->out.get())) != 0)
            co_return io_failure(t->part, std::strerror(errno));
        if (std::fclose(t->out.release()) != 0) co_return io_failure(t->part, std::strerror(errno));
        break;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(t->sha.get(), digest, &length);
    std::string actual = hex(digest, length);
    std::error_code ec;
    // Both files go, since a later call would otherwise resume from the same bad bytes.
    if (t->have != t->size || !digest_matches(file.sha256, actual)) {
        fs::remove(t->part, ec);
        fs::remove(t->tag, ec);
        co_return checksum_failure(file.url, file.sha256, std::move(actual));
    }
    // The part file lies in the same folder as dest, so the rename stays on one volume and
    // replaces an older file in a single step.
    fs::rename(t->part, file.dest, ec);
    if (ec) co_return io_failure(file.dest, ec.message());
    fs::remove(t->tag, ec);
    co_return InstallResult<void>{};
}

} // namespace wyvel::downloads
