#pragma once
// Tools that their makers publish as GitHub release assets (FrankenPHP, Deno, Bun): the latest
// release's asset for this computer, one program and a VERSION file in the tool's folder.

#include "core/runtimes/installers/install_steps.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace wyvel::runtimes {

struct GitHubTool {
    std::string_view name;
    std::string_view dir;
    std::string_view repo;
    std::string_view tag_prefix;
    std::string_view program;
    // The asset built for a system ("windows", "macos", "linux") and processor ("x86_64", "aarch64").
    std::optional<std::string_view> (*asset)(std::string_view system, std::string_view processor);
};

extern const GitHubTool frankenphp_tool;
extern const GitHubTool deno_tool;
extern const GitHubTool bun_tool;

// This build's pair for asset tables and feeds.
inline constexpr std::string_view this_system = "linux";
inline constexpr std::string_view this_processor = "x86_64";

// "Deno" and "Bun" by name; anything else is FrankenPHP.
const GitHubTool& github_tool_named(std::string_view name);

// install folder/bin when it holds the program.
std::optional<std::filesystem::path> tool_bin_dir(const std::filesystem::path& runtimes_dir, const GitHubTool& tool);
// folder/name, else folder/E/name for an entry E, as a regular file.
std::optional<std::filesystem::path> find_in_folder_or_child(const std::filesystem::path& folder, std::string_view name);

// Returns the tool's bin folder. The caller holds the tool's install lock.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_github_tool(InstallContext context,
                                                                                     const GitHubTool* tool);

} // namespace wyvel::runtimes
