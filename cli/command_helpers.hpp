#pragma once
// Small decisions several commands share: header arguments, file arguments inside a site, items
// named by id or name, usage lines for the reference page and process state words.

#include "core/base/result.hpp"
#include "core/api/records/process_records.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

// "Name: value" split at the first colon, both sides trimmed, as {"name", "value"}.
Result<nlohmann::ordered_json> parse_header_arg(std::string_view text);

// `argument` (relative to `current_dir` unless absolute) as a path below `site_folder`, its
// components joined by "/". Compared lexically first, then once more with both folders resolved
// through the file system, so a folder reached through a link still counts.
Result<std::string> path_in_site(const std::filesystem::path& current_dir, const std::filesystem::path& site_folder,
                                 const std::string& argument);

// What `fd` holds up to its end, as UTF-8 text; the read's own error otherwise.
Result<std::string> read_utf8_to_end(int fd);

// The whole file `file` names (relative to `current_dir` unless absolute) as UTF-8 text, or
// "Couldn't read {file}: {reason}".
Result<std::string> read_text_file(const std::filesystem::path& current_dir, const std::string& file);

// The element's `id` equals `wanted` exactly, or its `name` does in any ASCII letter case.
bool matches_id_or_name(std::string_view wanted, const nlohmann::json& element);

// A rendered usage text as trimmed lines; with `drop_subcommand_line`, the bare "... <COMMAND>"
// line of a command whose subcommands are listed on their own is left out.
std::vector<std::string> usage_lines(std::string_view usage, bool drop_subcommand_line);

// The SSH agent's socket to hand the daemon: SSH_AUTH_SOCK when it is set, UTF-8 text and not empty.
std::optional<std::string> ssh_auth_sock();

// "Running", "Starting", "Stopped", "Failed".
std::string_view process_state_label(supervisor::ProcessState state);

} // namespace wyvel::cli
