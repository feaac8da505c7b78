#pragma once
// The shell a site's terminal starts: the user's login shell in the site's folder, with the
// site's runtimes first on PATH, also after the shell's own start-up files have run.

#include "core/engine/engine_error.hpp"
#include "core/terminals/terminal_registry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::sites {
struct Site;
}

namespace wyvel::terminals {

// The user's login shell (from the user database, else /bin/sh), started as a login shell.
std::vector<std::string> terminal_shell_command();

// zsh reads these from ZDOTDIR: they load the user's own files, then put WYVEL_PATH_PREFIX first.
// Each is written only when missing or different.
Status write_zsh_files(const std::filesystem::path& folder);
// The same for bash, as one file started with --rcfile: a login shell's files, then the prefix.
Status write_bash_files(const std::filesystem::path& folder);

// Never fails: what can't be had (a home folder, the start-up files) is left out.
SpawnOptions terminal_shell_env(const engine::Engine& engine, const sites::Site& site);

engine::EngineResult<TerminalInfo> open_site_terminal(const engine::Engine& engine, const std::string& site,
                                                      std::uint16_t cols, std::uint16_t rows,
                                                      const std::optional<std::string>& title);
// A fresh shell with the site's current folder, runtimes and shell.
engine::EngineResult<TerminalInfo> restart_site_terminal(const engine::Engine& engine, const std::string& id);

} // namespace wyvel::terminals
