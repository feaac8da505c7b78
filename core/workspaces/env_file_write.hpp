#pragma once
// Pointing a branch workspace's own .env (the copy seeding made) at its own database: the
// variables changed in place, comments and order kept. Blocks.

#include "core/changes/git_run.hpp"
#include "core/config/site_links.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::workspaces {

struct EnvWrite {
    bool written = false;
    std::optional<std::string> reason;  // why the file was left as it was
};

// A shared workspace keeps its .env as copied. The file's other values that name the site's
// database name the workspace's instead; `values` go over them.
EnvWrite write_workspace_env(const changes::GitTool& git, const std::filesystem::path& workspace_folder,
                             const std::filesystem::path& site_folder, config::DatabaseMode mode,
                             const std::map<std::string, std::string>& values, std::string_view site_database = {},
                             std::string_view workspace_database = {});

// The value as .env files write it: bare when plain, else quoted.
std::string quote_env_value(std::string_view value);

// `text` with each changed variable's line replaced and the new ones added at the end.
std::string rewrite_env_text(std::string_view text, const std::map<std::string, std::string>& changes);

} // namespace wyvel::workspaces
