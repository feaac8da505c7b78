#pragma once
// The language versions a project's own files ask for (go.mod, the Ruby files, .python-version)
// and the Go and Ruby lines picked for them. Nothing here fails: an unreadable file says nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::runtimes {

inline constexpr std::string_view offered_go_versions[] = {"1.27", "1.26", "1.25", "1.24"};
inline constexpr std::string_view default_go_version = "1.27";
inline constexpr std::string_view offered_ruby_versions[] = {"4.0", "3.4", "3.3", "3.2"};
inline constexpr std::string_view default_ruby = "4.0";

std::optional<std::string> read_go_mod_version(const std::filesystem::path& folder);
std::optional<std::uint32_t> go_minor_number(std::string_view version);
std::optional<std::string> pick_go_version(const std::optional<std::string>& wanted,
                                           const std::optional<std::string>& user_default);
std::optional<std::filesystem::path> go_install_dir(const std::filesystem::path& runtimes_dir, const std::string& version);

std::optional<std::string> parse_ruby_version_text(std::string_view text);
std::string_view strip_requirement_operators(std::string_view text);
std::optional<std::string> detect_ruby_version(const std::filesystem::path& folder);
std::string default_ruby_version(const std::optional<std::string>& wanted, const std::optional<std::string>& user_default);

std::optional<std::string> read_python_version_file(const std::filesystem::path& folder);

} // namespace wyvel::runtimes
