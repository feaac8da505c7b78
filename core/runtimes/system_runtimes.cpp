#include "core/runtimes/system_runtimes.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"
#include "core/running/system_packages.hpp"
#include "core/runtimes/installers/install_steps.hpp"

#include <fmt/format.h>

#include <array>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

namespace {

constexpr PackagedLink node_links[] = {{"bin/node", "/usr/bin/node", true},
                                       {"bin/npm", "/usr/bin/npm"},
                                       {"bin/npx", "/usr/bin/npx"},
                                       {"bin/corepack", "/usr/bin/corepack"}};
// The packaged GOROOT keeps the publisher's layout, VERSION file included.
constexpr PackagedLink go_links[] = {{"go", "/usr/lib/go-{}", true}};
constexpr PackagedLink ruby_links[] = {{"ruby/bin/ruby", "/usr/bin/ruby{}", true}, {"ruby/bin/gem", "/usr/bin/gem{}"},
                                       {"ruby/bin/irb", "/usr/bin/irb{}"},         {"ruby/bin/erb", "/usr/bin/erb{}"},
                                       {"ruby/bin/bundle", "/usr/bin/bundle{}"},   {"ruby/bin/rake", "/usr/bin/rake{}"}};
constexpr PackagedLink python_links[] = {{"bin/python3", "/usr/bin/python{}", true}, {"bin/python", "/usr/bin/python{}"}};

constexpr PackagedRuntime rows[] = {
    {"Node", "node", "nodejs", "nodejs", 1, node_links},
    {"Go", "go", "golang-go", "golang-{}-go", 2, go_links},
    {"Ruby", "ruby", "ruby", "ruby{}", 2, ruby_links},
    {"Python", "python", "python3", "python3", 2, python_links},
};

constexpr std::string_view composer_package = "composer";
constexpr std::string_view composer_program = "/usr/bin/composer";

std::string fill(std::string_view pattern, std::string_view line) {
    std::string out(pattern);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, line);
    return out;
}

// The first `parts` dot-separated numbers; nothing unless each is plain digits, as the line
// becomes a folder name.
std::optional<std::string> line_of(std::string_view version, int parts) {
    std::string line;
    for (int i = 0; i < parts; ++i) {
        auto end = version.find('.');
        auto piece = version.substr(0, end);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        if (i) line += '.';
        line += piece;
        if (end == std::string_view::npos) {
            if (i + 1 < parts) return std::nullopt;
            break;
        }
        version.remove_prefix(end + 1);
    }
    return line;
}

Result<std::map<std::string, std::string, std::less<>>> query(const SystemSource& source,
                                                               std::span<const std::string_view> packages) {
    if (source.query) return source.query(packages);
    return running::dpkg_installed_versions(packages);
}

fs::path under_root(const fs::path& root, std::string_view target) { return root / fs::path(target).relative_path(); }

std::string missing_package(std::string_view what, std::string_view package) {
    return fmt::format("{} needs the package {}, which isn't installed. Install it with `sudo apt-get install {}`.",
                       what, package, package);
}

} // namespace

std::span<const PackagedRuntime> packaged_runtimes() { return rows; }

Result<std::vector<SystemLine>> probe_system_lines(const SystemSource& source) {
    std::vector<std::string_view> packages;
    for (const auto& row : rows) packages.push_back(row.package);
    auto installed = query(source, packages);
    if (!installed) return std::unexpected(std::move(installed.error()));

    std::vector<SystemLine> lines;
    std::vector<std::string> exact_names;
    for (const auto& row : rows) {
        auto found = installed->find(row.package);
        if (found == installed->end()) continue;
        auto line = line_of(running::upstream_version(found->second), row.line_parts);
        if (!line) continue;
        exact_names.push_back(fill(row.exact_package, *line));
        lines.push_back({std::string(row.name), *line, running::upstream_version(found->second), &row});
    }
    if (lines.empty()) return lines;
    std::vector<std::string_view> names(exact_names.begin(), exact_names.end());
    auto exact = query(source, names);
    if (!exact) return std::unexpected(std::move(exact.error()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto found = exact->find(exact_names[i]); found != exact->end())
            lines[i].exact = running::upstream_version(found->second);
    }
    return lines;
}

fs::path system_line_folder(const fs::path& runtimes_dir, const SystemLine& line) {
    return runtimes_dir / line.row->folder / line.line;
}

bool system_line_installed(const fs::path& runtimes_dir, const SystemLine& line) {
    const auto folder = system_line_folder(runtimes_dir, line);
    for (const auto& link : line.row->links)
        if (link.required && !is_plain_file(folder / link.link) && !fs::is_directory(folder / link.link)) return false;
    return true;
}

downloads::InstallResult<void> link_system_line(const SystemLine& line, const fs::path& runtimes_dir,
                                                const SystemSource& source) {
    const auto what = fmt::format("{} {}", line.name, line.line);
    const std::string_view packages[] = {line.row->package};
    auto installed = query(source, packages);
    if (!installed) return downloads::unavailable(fmt::format("{} can't be checked: {}", what, installed.error().message()));
    if (!installed->contains(line.row->package)) return downloads::unavailable(missing_package(what, line.row->package));

    const auto folder = system_line_folder(runtimes_dir, line);
    const auto staging = partial_folder(folder);
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return downloads::io_failure(staging, ec.message());
    for (const auto& link : line.row->links) {
        const auto target = under_root(source.root, fill(link.target, line.line));
        if (!fs::exists(target, ec)) {
            if (!link.required) continue;
            return downloads::unavailable(
                fmt::format("{} can't be installed: {} is missing. Reinstall its package with `sudo apt-get install "
                            "--reinstall {}`.",
                            what, target.string(), line.row->package));
        }
        const auto at = staging / link.link;
        fs::create_directories(at.parent_path(), ec);
        if (ec) return downloads::io_failure(at.parent_path(), ec.message());
        fs::create_symlink(target, at, ec);
        if (ec) return downloads::io_failure(at, ec.message());
    }
    if (!line.exact.empty()) {
        if (auto written = platform::write_atomically(staging / "VERSION", line.exact); !written)
            return downloads::io_failure(staging, written.error().message());
    }
    if (auto placed = replace_runtime_folder(staging, folder, what); !placed) return placed;
    log::info("runtimes", "linked a packaged runtime", {{"runtime", what}, {"folder", folder.string()}});
    return {};
}

downloads::InstallResult<bool> link_system_composer(const fs::path& bin_dir, const SystemSource& source) {
    const std::string_view packages[] = {composer_package};
    auto installed = query(source, packages);
    if (!installed || !installed->contains(composer_package)) return false;
    const auto target = under_root(source.root, composer_program);
    std::error_code ec;
    if (!fs::exists(target, ec))
        return downloads::unavailable(fmt::format("Composer can't be installed: {} is missing. Reinstall its package "
                                                  "with `sudo apt-get install --reinstall composer`.",
                                                  target.string()));
    fs::create_directories(bin_dir, ec);
    if (ec) return downloads::io_failure(bin_dir, ec.message());
    const auto link = bin_dir / "composer.phar";
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (ec) return downloads::io_failure(link, ec.message());
    return true;
}

} // namespace wyvel::runtimes
