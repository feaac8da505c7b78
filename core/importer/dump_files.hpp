#pragma once
// The file work of importing a database dump made by another tool: which dumps a server's restore
// can read, opening and checking one, and storing it as an ordinary "imported" backup, reusing an
// identical earlier import instead of copying it again. Nothing reads a whole dump into memory.
// Blocks.

#include "core/backups/backup_files.hpp"
#include "core/platform/unique_fd.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::importer {

enum class DumpFileKind : std::uint8_t { plain_sql, gzip_sql, pg_custom };

std::optional<DumpFileKind> dump_kind_of_path(const std::filesystem::path& path);

// None when the file's name suits the engine's restore; else the sentence that says which to choose.
std::optional<std::string> dump_file_kind_text(backups::DatabaseEngine engine, const std::filesystem::path& path);

struct OpenedDump {
    std::filesystem::path path;
    platform::UniqueFd file; // at offset 0
    std::uint64_t length = 0;
    DumpFileKind kind = DumpFileKind::plain_sql;
};

// Opens the dump without following a link and, for a MySQL or MariaDB script, reads it through
// the dump check first. The refusal is a sentence for the user.
std::expected<OpenedDump, std::string> open_dump_file(const std::filesystem::path& path, backups::DatabaseEngine engine);

// Fills the buffer with up to `size` bytes; 0 is the end.
using ByteReader = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;
std::expected<std::array<std::uint8_t, 32>, std::string> sha256_of_reader(const ByteReader& reader);

// Copies the dump into <backups>/<service>/<database>/ under its stored name, or finds the
// identical backup an earlier import left there; the stored file's path, or the sentence.
std::expected<std::filesystem::path, std::string> store_imported_dump(OpenedDump dump, backups::DatabaseEngine engine,
                                                                      const std::filesystem::path& backups_folder,
                                                                      const std::string& service,
                                                                      const std::string& database, std::int64_t now_ms);

} // namespace wyvel::importer
