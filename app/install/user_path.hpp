#pragma once
// Quenlo's commands first on the user's PATH: a marked block in ~/.profile (login shells and the
// terminals started from them) and a drop-in in ~/.config/environment.d (the desktop session), and
// what a new login shell would run for php and laravel.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::app {

// `profile` with the block putting `bin` first added (kept where it is when there), or removed;
// every other byte stays as it was.
std::string profile_with_block(std::string_view profile, const std::filesystem::path& bin);
std::string profile_without_block(std::string_view profile);
bool profile_has_block(std::string_view profile);

// The rest of the first line starting with `tag`, trimmed; nothing when empty or absent.
std::optional<std::string> tagged_line_value(std::string_view output, std::string_view tag);

// Both places written or cleared for this user (`home`); only what changes is written.
std::expected<void, std::string> update_user_path(const std::filesystem::path& home, const std::filesystem::path& bin, bool enabled);

// {"enabled", "rc", "php", "phpIsWyvel", "laravel", "laravelIsComposer"} for a new login shell.
std::expected<nlohmann::json, std::string> query_terminal_status(const std::filesystem::path& home, const std::filesystem::path& bin);

} // namespace wyvel::app
