#pragma once
// Adding and listing sites: sites, status, park, forget, link, unlink.

#include "cli/command_context.hpp"

namespace wyvel::cli {

asio::awaitable<CommandResult> show_sites(Record command, CommandContext context);
asio::awaitable<CommandResult> show_status(Record command, CommandContext context);
asio::awaitable<CommandResult> park_folder(Record command, CommandContext context);
asio::awaitable<CommandResult> forget_folder(Record command, CommandContext context);
asio::awaitable<CommandResult> link_folder(Record command, CommandContext context);
asio::awaitable<CommandResult> unlink_site(Record command, CommandContext context);

// The name a link gets: the one typed, else the folder's last component.
std::string name_or_folder_name(const std::optional<std::string>& name, const std::filesystem::path& folder);

// "Linked {folder} → {address}" from the link route's answer: its `url`, else built from `secure`
// and `domain`.
std::string linked_line(const std::filesystem::path& folder, const nlohmann::json& answer);

} // namespace wyvel::cli
