#pragma once
// The per-project files other tools leave in site folders (Herd's herd.yml, Flock's .flockrc),
// turned into the wyvel.toml settings Quenlo understands, with a phrase for what was kept and a
// sentence for what was left out. Also the text helpers for anything another tool wrote.

#include "core/importer/import_records.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::importer {

// Hidden and control characters dropped.
std::string clean_text(std::string_view text);
// clean_text cut to 40 characters and "…".
std::string short_label(std::string_view text);
std::string service_display_name(std::string_view name);
std::string version_prefix(std::string_view version, std::size_t parts);
std::vector<std::uint64_t> parse_version_text(std::string_view text);

struct MappedService {
    std::string kind;
    std::string version;
    std::optional<std::string> note;
};
// The Quenlo service for one of Herd's, or the note saying Quenlo doesn't run it.
std::expected<MappedService, std::string> map_herd_service(std::string_view name, std::optional<std::string_view> version);

std::expected<ProjectSettings, std::string> read_herd_file(const std::filesystem::path& folder,
                                                           const std::string& site_name, std::string_view text);
ProjectSettings read_flock_file(const std::filesystem::path& folder, std::string_view text);

struct SiteFolder {
    std::string site_name;
    std::filesystem::path folder;
};
// Each folder without a wyvel.toml of its own whose other tool's file can be read. Blocks.
std::pair<std::vector<ProjectSettings>, std::vector<Unread>> read_project_settings_files(
    const std::vector<SiteFolder>& folders);

} // namespace wyvel::importer
