#pragma once
// Reads a MySQL or MariaDB dump script once, front to back, the way the mysql and mariadb clients
// read it (comments, versioned comments, quotes, escapes, DELIMITER and the client's own
// commands), and refuses it at the first construct that could reach beyond its one database,
// change how the rest is read, or that this reading can't follow. Memory stays bounded whatever
// the script's size.

#include "core/backups/backup_error.hpp"
#include "core/backups/dump_checks.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::backups {

// Fills the buffer with up to `size` bytes; 0 is the end of the input.
using ScriptReader = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t size)>;

// Nothing when the script passes, the first finding otherwise, or the read error that stopped it.
std::expected<std::optional<ScriptFinding>, std::string> scan_mysql_dump_script(ScriptReader reader);

// The user's message for a finding. `client_name` is "mysql" or "mariadb"; `own_backup` is false
// for a dump made elsewhere that the user imports.
std::string restore_advice_text(const ScriptFinding& finding, std::string_view file_label,
                                std::string_view client_name, bool own_backup);

// Reads the whole gzip-compressed backup through the scan. Blocks.
BackupResult<void> check_dump_before_restore(const std::filesystem::path& path, std::string_view client_name,
                                             bool own_backup);

} // namespace wyvel::backups
