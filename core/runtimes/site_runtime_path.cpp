#include "core/runtimes/site_runtime_path.hpp"

#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"

#include "core/base/utf8.hpp"
#include "core/config/bounded_file.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/sites/site.hpp"

namespace wyvel::runtimes {

namespace fs = std::filesystem;

namespace {

bool app_site(const sites::Site& site) { return site.kind.variant == sites::KindVariant::Command; }

bool framework_is(const sites::Site& site, std::string_view framework) {
    return app_site(site) && site.kind.framework == framework;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

bool is_node_app(const sites::Site& site) {
    if (!app_site(site)) return false;
    for (std::string_view other : {"Go", "Rack", "Deno", "Rails", "Laravel Octane"})
        if (site.kind.framework == other) return false;
    return !site.kind.command.starts_with("deno ");
}

std::optional<std::string> node_version_file(const fs::path& folder) {
    for (const char* name : {".nvmrc", ".node-version"}) {
        auto bytes = config::read_file_bounded(folder / name, 4096);
        if (!bytes) continue;
        auto text = trim_unicode_space(*bytes);
        while (text.starts_with('v')) text.remove_prefix(1);
        text = text.substr(0, text.find('.'));
        // A line name ("lts/iron") says nothing about the major: the next file may.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) continue;
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::string> node_runtime_for_site(const config::Config& config, const sites::Site& site) {
    if (site.settings->node_version) return site.settings->node_version;
    if (is_node_app(site) && site.settings->runtime_version) return site.settings->runtime_version;
    if (auto file = node_version_file(site.folder)) return file;
    return config.node_version;
}

std::optional<std::string> go_runtime_for_site(const config::Config& config, const sites::Site& site) {
    if (!framework_is(site, "Go")) return std::nullopt;
    if (site.settings->runtime_version) return site.settings->runtime_version;
    return pick_go_version(read_go_mod_version(site.folder), config.go_version);
}

std::optional<std::string> ruby_runtime_for_site(const config::Config& config, const sites::Site& site) {
    if (!framework_is(site, "Rack") && !framework_is(site, "Rails")) return std::nullopt;
    if (site.settings->runtime_version) return site.settings->runtime_version;
    return default_ruby_version(detect_ruby_version(site.folder), config.ruby_version);
}

const GitHubTool* site_process_runtime(const sites::Site& site) {
    if (!app_site(site)) return nullptr;
    const auto& command = site.kind.command;
    if (site.kind.framework == "Laravel Octane")
        return command.find("--server=frankenphp") != std::string::npos ? &frankenphp_tool : nullptr;
    if (site.kind.framework == "Deno" || command.starts_with("deno ")) return &deno_tool;
    for (const char* marker : {"bun.lock", "bun.lockb", "bunfig.toml"})
        if (path_exists(site.folder / marker)) return &bun_tool;
    if (command.starts_with("bun ")) return &bun_tool;
    return nullptr;
}

std::vector<std::string> site_runtime_path(const fs::path& data_dir, const config::Config& config,
                                           const sites::Site& site, const std::optional<std::string>& php_line) {
    const auto runtimes = data_dir / "runtimes";
    std::vector<std::string> out;
    // The PHP folder comes first even before that version is installed.
    if (sites::served_by_php(site.kind) || framework_is(site, "Laravel Octane"))
        out.push_back(
            (runtimes / "php" / php_line.value_or(site.settings->runtime_version.value_or(config.php_version))).string());
    if (auto version = node_runtime_for_site(config, site))
        if (auto folder = node_install_dir(runtimes, *version)) out.push_back(folder->string());
    if (auto version = go_runtime_for_site(config, site))
        if (auto folder = go_install_dir(runtimes, *version)) out.push_back(folder->string());
    if (auto version = ruby_runtime_for_site(config, site))
        if (auto folder = ruby_exe_path(runtimes, *version)) out.push_back(folder->string());
    if (const auto* tool = site_process_runtime(site))
        if (auto folder = tool_bin_dir(runtimes, *tool)) out.push_back(folder->string());
    out.push_back((data_dir / "bin").string());
    return out;
}

std::string path_value(const std::vector<std::string>& folders, const std::string& base) {
    std::string out;
    for (const auto& folder : folders) {
        if (!out.empty()) out += ':';
        out += folder;
    }
    if (!base.empty()) {
        if (!out.empty()) out += ':';
        out += base;
    }
    return out;
}

std::string site_path_value(const engine::Engine& engine, const sites::Site& site,
                            const std::optional<std::string>& php_line) {
    return path_value(site_runtime_path(data_dir_of(engine), engine::config_snapshot(engine), site, php_line),
                      tool_env_of(engine).path);
}

} // namespace wyvel::runtimes
