#include "core/terminals/terminal_shell.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process_marks.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/terminals/terminals_of.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

namespace wyvel::terminals {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view target = "wyveld";

constexpr std::string_view zshenv = R"(# Quenlo loads your own zsh files, then puts the site's tools first on PATH.
WYVEL_ZDOTDIR="$ZDOTDIR"
ZDOTDIR="${WYVEL_USER_ZDOTDIR:-$HOME}"
[[ -r "$ZDOTDIR/.zshenv" ]] && source "$ZDOTDIR/.zshenv"
WYVEL_USER_ZDOTDIR="$ZDOTDIR"
ZDOTDIR="$WYVEL_ZDOTDIR"
)";
constexpr std::string_view zprofile = R"(ZDOTDIR="$WYVEL_USER_ZDOTDIR"
[[ -r "$ZDOTDIR/.zprofile" ]] && source "$ZDOTDIR/.zprofile"
ZDOTDIR="$WYVEL_ZDOTDIR"
)";
constexpr std::string_view zshrc = R"([[ "$HISTFILE" == "$WYVEL_ZDOTDIR/.zsh_history" ]] && HISTFILE="$WYVEL_USER_ZDOTDIR/.zsh_history"
ZDOTDIR="$WYVEL_USER_ZDOTDIR"
[[ -r "$ZDOTDIR/.zshrc" ]] && source "$ZDOTDIR/.zshrc"
ZDOTDIR="$WYVEL_ZDOTDIR"
)";
constexpr std::string_view zlogin = R"(ZDOTDIR="$WYVEL_USER_ZDOTDIR"
[[ -r "$ZDOTDIR/.zlogin" ]] && source "$ZDOTDIR/.zlogin"
[[ -n "$WYVEL_PATH_PREFIX" ]] && export PATH="$WYVEL_PATH_PREFIX:$PATH"
unset WYVEL_ZDOTDIR WYVEL_USER_ZDOTDIR WYVEL_PATH_PREFIX
)";
// A login shell's files in a login shell's order, then the site's tools first on PATH.
constexpr std::string_view bashrc = R"(# Quenlo loads your own bash files, then puts the site's tools first on PATH.
[[ -r /etc/profile ]] && source /etc/profile
for wyvel_file in "$HOME/.bash_profile" "$HOME/.bash_login" "$HOME/.profile"; do
  if [[ -r "$wyvel_file" ]]; then source "$wyvel_file"; break; fi
done
unset wyvel_file
[[ -n "$WYVEL_PATH_PREFIX" ]] && export PATH="$WYVEL_PATH_PREFIX:$PATH"
unset WYVEL_PATH_PREFIX
)";

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> profile_folder() {
    if (auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home);
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) return fs::path(user->pw_dir);
    return std::nullopt;
}

engine::EngineError terminal_error(TerminalError error) { return engine::EngineError::terminal(std::move(error)); }

} // namespace

std::vector<std::string> terminal_shell_command() {
    std::string program = "/bin/sh";
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_shell && *user->pw_shell &&
                                                      ::access(user->pw_shell, X_OK) == 0) {
        program = user->pw_shell;
    }
    return {program, "-l"};
}

Status write_zsh_files(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error("couldn't create " + folder.string(), ec));
    const std::pair<const char*, std::string_view> files[] = {
        {".zshenv", zshenv}, {".zprofile", zprofile}, {".zshrc", zshrc}, {".zlogin", zlogin}};
    for (const auto& [name, text] : files) {
        if (auto written = platform::write_if_changed(folder / name, text, 0644); !written) return written;
    }
    return {};
}

Status write_bash_files(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error("couldn't create " + folder.string(), ec));
    return platform::write_if_changed(folder / "bashrc", bashrc, 0644);
}

SpawnOptions terminal_shell_env(const engine::Engine& engine, const sites::Site& site) {
    SpawnOptions options;
    std::vector<std::string> shell = terminals_of(engine) && !terminals_of(engine)->shell_override.empty()
                                         ? terminals_of(engine)->shell_override
                                         : terminal_shell_command();
    options.program = shell.front();
    options.args.assign(shell.begin() + 1, shell.end());

    const std::string php_line = runtimes::php::php_version_for_site(engine, site).version;
    options.env = runtimes::php::runtime_env_for_site(engine, site, php_line);
    options.env.emplace_back("TERM", "xterm-256color");
    options.env.emplace_back("COLORTERM", "truecolor");
    options.env.emplace_back("TERM_PROGRAM", "Quenlo");
    // Jobs that leave the shell's session (`setsid`, a double fork) keep this, so the daemon's next
    // start finds them when this one was killed.
    options.env.emplace_back(platform::process_mark_variable, platform::process_mark_prefix(data_dir_of(engine)) + "t");
    if (!env_value("LANG")) options.env.emplace_back("LANG", "en_US.UTF-8");
    if (!env_value("HOME")) {
        if (auto home = profile_folder()) options.env.emplace_back("HOME", home->string());
    }

    // Login shells read the system's profile, which sets PATH anew: the start-up files put the
    // site's folders back in front once everything else has run.
    const auto config = engine::config_snapshot(engine);
    const auto prefix = fmt::format(
        "{}", fmt::join(runtimes::site_runtime_path(data_dir_of(engine), config, site, php_line), ":"));
    const std::string name = shell_name(options.program);
    if (name == "zsh") {
        const fs::path folder = data_dir_of(engine) / "generated" / "zsh";
        if (auto written = write_zsh_files(folder); !written) {
            log::warn(target, "couldn't write Quenlo's zsh files", {{"error", written.error().message()}});
        } else {
            if (auto own = env_value("ZDOTDIR")) options.env.emplace_back("WYVEL_USER_ZDOTDIR", *own);
            options.env.emplace_back("ZDOTDIR", folder.string());
            options.env.emplace_back("WYVEL_PATH_PREFIX", prefix);
        }
    } else if (name == "bash") {
        const fs::path folder = data_dir_of(engine) / "generated" / "bash";
        if (auto written = write_bash_files(folder); !written) {
            log::warn(target, "couldn't write Quenlo's bash files", {{"error", written.error().message()}});
        } else {
            // The file stands in for the login files, so the shell starts as a plain interactive one.
            options.args = {"--rcfile", (folder / "bashrc").string(), "-i"};
            options.env.emplace_back("WYVEL_PATH_PREFIX", prefix);
        }
    }

    std::error_code ec;
    if (fs::is_directory(site.folder, ec)) options.cwd = site.folder.string();
    else if (auto home = profile_folder(); home && fs::is_directory(*home, ec)) options.cwd = home->string();
    else options.cwd = "/";
    return options;
}

engine::EngineResult<TerminalInfo> open_site_terminal(const engine::Engine& engine, const std::string& site,
                                                      std::uint16_t cols, std::uint16_t rows,
                                                      const std::optional<std::string>& title) {
    auto found = sites::site_by_name(engine, site);
    if (!found) return std::unexpected(std::move(found.error()));
    auto opened = open_terminal(terminals_of(engine), found->name, terminal_shell_env(engine, *found), cols,
                                rows, title);
    if (!opened) return std::unexpected(terminal_error(std::move(opened.error())));
    return std::move(*opened);
}

engine::EngineResult<TerminalInfo> restart_site_terminal(const engine::Engine& engine, const std::string& id) {
    auto info = get_terminal(*terminals_of(engine), id);
    if (!info) return std::unexpected(terminal_error(std::move(info.error())));
    auto found = sites::site_by_name(engine, info->site);
    if (!found) return std::unexpected(std::move(found.error()));
    auto restarted = restart_terminal(terminals_of(engine), id, terminal_shell_env(engine, *found));
    if (!restarted) return std::unexpected(terminal_error(std::move(restarted.error())));
    return std::move(*restarted);
}

} // namespace wyvel::terminals
