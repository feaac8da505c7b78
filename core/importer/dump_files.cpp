#include "core/importer/dump_files.hpp"

#include "core/backups/dump_scanner.hpp"
#include "core/backups/gzip_reader.hpp"
#include "core/platform/files.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/services/sites/database_names.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using backups::DatabaseEngine;

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::expected<std::size_t, std::string> read_some(int fd, char* buffer, std::size_t size) {
    while (true) {
        const auto n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_text());
    }
}

std::string_view extension_of(DatabaseEngine engine) { return backups::engine_extension(engine); }

std::optional<std::string> copy_dump_to_partial(OpenedDump& dump, const fs::path& partial) {
    const auto shown = partial.string();
    const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return fmt::format("Couldn't write {}: {}", shown, errno_text());
    platform::UniqueFd out_fd(out);
    if (::lseek(dump.file.get(), 0, SEEK_SET) < 0) return fmt::format("Couldn't copy {}: {}", dump.path.string(), errno_text());
    auto write_all = [&](const char* data, std::size_t size) -> bool {
        while (size > 0) {
            const auto n = ::write(out, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
    const bool compress = dump.kind == DumpFileKind::plain_sql;
    z_stream zs{};
    if (compress && deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fmt::format("Couldn't write {}: the gzip encoder couldn't start", shown);
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(compress ? &zs : nullptr, [](z_stream* z) { deflateEnd(z); });
    std::array<char, 8192> in{};
    std::array<char, 8192> zbuf{};
    auto deflate_out = [&](int flush) -> bool {
        do {
            zs.next_out = reinterpret_cast<Bytef*>(zbuf.data());
            zs.avail_out = static_cast<uInt>(zbuf.size());
            const auto status = deflate(&zs, flush);
            if (status == Z_STREAM_ERROR) return false;
            if (!write_all(zbuf.data(), zbuf.size() - zs.avail_out)) return false;
        } while (zs.avail_out == 0);
        return true;
    };
    std::uint64_t left = dump.length;
    while (left > 0) {
        auto n = read_some(dump.file.get(), in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), left)));
        if (!n) return fmt::format("Couldn't copy {}: {}", dump.path.string(), n.error());
        if (*n == 0) break;
        left -= *n;
        if (compress) {
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(*n);
            if (!deflate_out(Z_NO_FLUSH)) return fmt::format("Couldn't write {}: {}", shown, errno_text());
        } else if (!write_all(in.data(), *n)) {
            return fmt::format("Couldn't write {}: {}", shown, errno_text());
        }
    }
    if (compress && !deflate_out(Z_FINISH)) return fmt::format("Couldn't write {}: {}", shown, errno_text());
    if (left > 0)
        return fmt::format("{} changed while Quenlo copied it. Wait until the dump has finished, then import it again.",
                           dump.path.string());
    if (::fsync(out) != 0) return fmt::format("Couldn't write {}: {}", shown, errno_text());
    return std::nullopt;
}

std::optional<std::string> persist_partial_file(const fs::path& partial, const fs::path& final_path) {
    platform::make_private(partial, false);
    if (auto renamed = platform::rename_retrying(partial, final_path); !renamed)
        return fmt::format("Couldn't save {}: {}", final_path.string(), renamed.error().message());
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> digest_of_file(const fs::path& path, bool decompress) {
    auto opened = project::open_plain_file(path);
    if (!opened) return std::nullopt;
    const int fd = opened->get();
    if (decompress) {
        backups::GzipFileReader gz(fd);
        auto digest = sha256_of_reader([&](char* b, std::size_t n) { return gz.read(b, n); });
        return digest ? std::optional(*digest) : std::nullopt;
    }
    auto digest = sha256_of_reader([&](char* b, std::size_t n) { return read_some(fd, b, n); });
    return digest ? std::optional(*digest) : std::nullopt;
}

// The last four bytes of a gzip file: the uncompressed length modulo 2^32.
std::optional<std::uint32_t> gzip_trailer_length(const fs::path& path) {
    auto opened = project::open_plain_file(path);
    if (!opened) return std::nullopt;
    std::array<unsigned char, 4> tail{};
    if (::lseek(opened->get(), -4, SEEK_END) < 0) return std::nullopt;
    if (::read(opened->get(), tail.data(), 4) != 4) return std::nullopt;
    return static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
           (static_cast<std::uint32_t>(tail[2]) << 16) | (static_cast<std::uint32_t>(tail[3]) << 24);
}

std::expected<std::optional<fs::path>, std::string> find_identical_backup(OpenedDump& dump, DatabaseEngine engine,
                                                                          const fs::path& folder) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    const auto wanted_extension = std::string(extension_of(engine));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const auto name = it->path().filename().string();
        const auto parsed = backups::parse_backup_file_name(name);
        if (!parsed || parsed->reason != backups::Reason::imported || parsed->engine != engine) continue;
        if (!name.ends_with("." + wanted_extension)) continue;
        if (dump.kind == DumpFileKind::plain_sql) {
            const auto trailer = gzip_trailer_length(it->path());
            if (!trailer || *trailer != static_cast<std::uint32_t>(dump.length)) continue;
        } else {
            const auto size = fs::file_size(it->path(), ec);
            if (ec || size != dump.length) continue;
        }
        candidates.push_back(it->path());
    }
    if (candidates.empty()) return std::nullopt;
    const auto shown = dump.path.string();
    if (::lseek(dump.file.get(), 0, SEEK_SET) < 0) return std::unexpected(fmt::format("Couldn't read {}: {}", shown, errno_text()));
    std::uint64_t left = dump.length;
    auto limited = [&](char* b, std::size_t n) -> std::expected<std::size_t, std::string> {
        if (left == 0) return 0;
        auto got = read_some(dump.file.get(), b, static_cast<std::size_t>(std::min<std::uint64_t>(n, left)));
        if (got) left -= *got;
        return got;
    };
    auto digest = sha256_of_reader(limited);
    if (!digest) return std::unexpected(fmt::format("Couldn't read {}: {}", shown, digest.error()));
    if (::lseek(dump.file.get(), 0, SEEK_SET) < 0) return std::unexpected(fmt::format("Couldn't read {}: {}", shown, errno_text()));
    for (const auto& candidate : candidates) {
        auto theirs = digest_of_file(candidate, dump.kind == DumpFileKind::plain_sql);
        if (theirs && *theirs == *digest) return candidate;
    }
    return std::nullopt;
}

std::atomic<std::uint64_t> partial_counter{0};

} // namespace

std::optional<DumpFileKind> dump_kind_of_path(const fs::path& path) {
    if (!path.has_filename()) return std::nullopt;
    const auto name = ascii_lower(path.filename().string());
    if (name.size() >= 7 && name.ends_with(".sql.gz")) return DumpFileKind::gzip_sql;
    if (name.ends_with(".sql")) return DumpFileKind::plain_sql;
    if (name.ends_with(".dump")) return DumpFileKind::pg_custom;
    return std::nullopt;
}

std::optional<std::string> dump_file_kind_text(DatabaseEngine engine, const fs::path& path) {
    const auto kind = dump_kind_of_path(path);
    const bool postgres = engine == DatabaseEngine::postgres;
    if (kind && (postgres ? *kind == DumpFileKind::pg_custom : *kind != DumpFileKind::pg_custom)) return std::nullopt;
    const std::string_view files = postgres ? ".dump" : ".sql or .sql.gz";
    const std::string_view tool = postgres ? "pg_dump" : engine == DatabaseEngine::mariadb ? "mariadb-dump" : "mysqldump";
    const auto name = path.has_filename() ? path.filename().string() : path.string();
    return fmt::format("Choose the {} file {} wrote. A {} restore can't read {}.", files, tool, backups::engine_display_name(engine), name);
}

std::expected<std::array<std::uint8_t, 32>, std::string> sha256_of_reader(const ByteReader& reader) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected("SHA-256 isn't available");
    std::vector<char> chunk(64 * 1024);
    while (true) {
        auto n = reader(chunk.data(), chunk.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), *n);
    }
    std::array<std::uint8_t, 32> out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &size);
    return out;
}

std::expected<OpenedDump, std::string> open_dump_file(const fs::path& path, DatabaseEngine engine) {
    const auto shown = path.string();
    const auto kind = dump_kind_of_path(path);
    if (!kind) return std::unexpected(fmt::format("{} isn't a .sql, .sql.gz or .dump file.", shown));
    const auto link_text = fmt::format("{} is a link. Choose the dump file itself.", shown);
    const auto regular_text = fmt::format("{} isn't a regular file. Choose the dump file itself.", shown);
    auto opened = project::open_plain_file(path);
    if (!opened) {
        if (opened.error().failure == project::OpenFailure::link) return std::unexpected(link_text);
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(link_text);
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(regular_text);
        return std::unexpected(
            fmt::format("Couldn't read {}: {}. Choose the dump file again.", shown, opened.error().code.message()));
    }
    struct stat st{};
    if (::fstat(opened->get(), &st) != 0)
        return std::unexpected(fmt::format("Couldn't read {}: {}. Choose the dump file again.", shown, errno_text()));
    if (S_ISLNK(st.st_mode)) return std::unexpected(link_text);
    if (!S_ISREG(st.st_mode)) return std::unexpected(regular_text);
    OpenedDump dump{path, std::move(*opened), static_cast<std::uint64_t>(st.st_size), *kind};
    if (*kind != DumpFileKind::pg_custom) {
        const int fd = dump.file.get();
        const auto client = engine == DatabaseEngine::mariadb ? "mariadb" : "mysql";
        const auto label = path.filename().string();
        std::expected<std::optional<backups::ScriptFinding>, std::string> scanned;
        if (*kind == DumpFileKind::gzip_sql) {
            backups::GzipFileReader gz(fd);
            scanned = backups::scan_mysql_dump_script([&](char* b, std::size_t n) { return gz.read(b, n); });
            if (!scanned) return std::unexpected(fmt::format("Couldn't read {} as gzip: {}", shown, scanned.error()));
        } else {
            scanned = backups::scan_mysql_dump_script([&](char* b, std::size_t n) { return read_some(fd, b, n); });
            if (!scanned) return std::unexpected(fmt::format("Couldn't read {}: {}", shown, scanned.error()));
        }
        if (*scanned) return std::unexpected(backups::restore_advice_text(**scanned, label, client, false));
    }
    if (::lseek(dump.file.get(), 0, SEEK_SET) < 0)
        return std::unexpected(fmt::format("Couldn't read {}: {}", shown, errno_text()));
    return dump;
}

std::expected<fs::path, std::string> store_imported_dump(OpenedDump dump, DatabaseEngine engine,
                                                         const fs::path& backups_folder, const std::string& service,
                                                         const std::string& database, std::int64_t now_ms) {
    if (service.empty() || service == "." || service == ".." || service.find_first_of("/:\\") != std::string::npos)
        return std::unexpected(fmt::format("{} isn't a service Quenlo can back up into.", service));
    if (!services::is_valid_db_name(database))
        return std::unexpected(fmt::format(
            R"(Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \ or :.)", database));
    const auto fits = engine == DatabaseEngine::postgres ? dump.kind == DumpFileKind::pg_custom
                                                         : dump.kind != DumpFileKind::pg_custom;
    if (!fits)
        return std::unexpected(fmt::format("{} isn't a dump a {} restore can read.", dump.path.string(), backups::engine_display_name(engine)));
    const auto service_folder = backups_folder / service;
    const auto folder = service_folder / database;
    for (const auto& f : {service_folder, folder}) {
        if (auto made = platform::ensure_private_dir(f); !made)
            return std::unexpected(fmt::format("Couldn't make {}: {}", f.string(), made.error().message()));
    }
    auto same = find_identical_backup(dump, engine, folder);
    if (!same) return std::unexpected(same.error());
    if (*same) return **same;

    std::optional<fs::path> final_path;
    for (int i = 0; i < 60 && !final_path; ++i) {
        auto candidate = folder / backups::backup_file_name(now_ms + i * 1000, backups::Reason::imported, engine);
        struct stat st{};
        if (::lstat(candidate.c_str(), &st) != 0) final_path = candidate;
    }
    if (!final_path)
        return std::unexpected(
            fmt::format("{} has too many backups from this minute. Try again in a minute.", folder.string()));
    const auto partial = folder / fmt::format(".{}.{}-{}.partial", final_path->filename().string(), ::getpid(),
                                              partial_counter.fetch_add(1));
    auto failed = copy_dump_to_partial(dump, partial);
    if (!failed) failed = persist_partial_file(partial, *final_path);
    if (failed) {
        std::error_code ec;
        fs::remove(partial, ec);
        return std::unexpected(*failed);
    }
    return *final_path;
}

} // namespace wyvel::importer
