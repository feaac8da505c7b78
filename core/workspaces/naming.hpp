#pragma once
// How a site name and a branch name become a branch workspace's site name and folder. Pure text,
// apart from the folder's place beside the repository.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::workspaces {

// The first 8 lower-case hex digits of the text's SHA-256.
std::string short_hash(std::string_view text);

// `label` fitted into `limit` characters: a longer one keeps its front and gets "-" and the hash
// of `source`, so two long labels with the same front still differ.
std::string fit_label(std::string_view label, std::string_view source, std::size_t limit);

// con, prn, aux, nul, com0-9 and lpt0-9 (the part before the first "."), ignoring case: names
// other systems can't hold as a folder, so the folder label avoids them.
bool is_reserved_device_name(std::string_view name);

// The workspace folder's name for a branch; empty when the branch has no letters or numbers.
std::string workspace_folder_label(std::string_view branch);

// {parent}/.{top}-workspaces beside the repository's top folder, or the sentence of why not.
std::expected<std::filesystem::path, std::string> workspaces_folder(const std::filesystem::path& repo_top);
std::expected<std::filesystem::path, std::string> workspace_folder_for_branch(const std::filesystem::path& repo_top,
                                                                              std::string_view branch);

// {fitted branch label}-{site}, one DNS label; or the sentence of why not.
std::expected<std::string, std::string> workspace_site_name(std::string_view site, std::string_view branch);

// The workspace's own database name: its site name with "-" and "." made "_".
std::string database_name_from_site(std::string_view name);

} // namespace wyvel::workspaces
