#pragma once
// Ruby lines (3.4) from Quenlo's signed builds list: the newest build of the line for this
// computer, each of its files checked with the list's digest and unpacked into one folder.

#include "core/runtimes/installers/install_steps.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace wyvel::runtimes {

// The builds list's words for this build.
inline constexpr std::string_view ruby_build_os = "linux";
inline constexpr std::string_view ruby_build_arch = "x86_64";

std::filesystem::path ruby_runtimes_dir(const std::filesystem::path& runtimes_dir, const std::string& version);
// ruby/<version>/ruby/bin when it holds the ruby program.
std::optional<std::filesystem::path> ruby_exe_path(const std::filesystem::path& runtimes_dir,
                                                   const std::string& version);

// The line's newest "ruby" build for the system and processor; numbers, not text, compared.
std::optional<Build> ruby_versions(std::span<const Build> builds, std::string_view version, std::string_view os,
                                   std::string_view arch);

// Returns the folder holding ruby. Needs `context.manifest`. The caller holds the line's install lock.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_ruby(InstallContext context,
                                                                              std::string version);

} // namespace wyvel::runtimes
