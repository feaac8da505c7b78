#include "core/runtimes/installed_versions.hpp"

#include "core/base/utf8.hpp"
#include "core/config/bounded_file.hpp"
#include "core/runtimes/installers/node.hpp"

namespace wyvel::runtimes {

namespace fs = std::filesystem;

namespace {

// A VERSION file is a few bytes; anything larger is not one.
constexpr std::size_t max_version_file = 4096;

} // namespace

std::optional<std::string> read_trimmed_version(const fs::path& folder) {
    auto bytes = config::read_file_bounded(folder / "VERSION", max_version_file);
    if (!bytes) return std::nullopt;
    auto text = trim_unicode_space(*bytes);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> installed_node_versions(const fs::path& runtimes_dir, const std::string& major) {
    auto folder = node_install_dir(runtimes_dir, major);
    if (!folder) return std::nullopt;
    if (folder->filename() == "bin") folder = folder->parent_path();
    const auto name = folder->filename().string();
    if (name.starts_with("node-v")) {
        auto rest = name.substr(6);
        return rest.substr(0, rest.find('-'));
    }
    return read_trimmed_version(node_runtimes_dir(runtimes_dir, major));
}

std::optional<std::string> go_version_installed(const fs::path& runtimes_dir, const std::string& series) {
    auto bytes = config::read_file_bounded(runtimes_dir / "go" / series / "go" / "VERSION", max_version_file);
    if (!bytes) return std::nullopt;
    std::string_view line = *bytes;
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("go")) return std::nullopt;
    return std::string(line.substr(2));
}

std::optional<std::string> ruby_version_installed(const fs::path& runtimes_dir, const std::string& series) {
    return read_trimmed_version(runtimes_dir / "ruby" / series);
}

} // namespace wyvel::runtimes
