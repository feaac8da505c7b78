#include "core/engine/engine_folders.hpp"

#include "core/platform/files.hpp"

namespace wyvel::engine {

std::vector<std::string> make_secrets_private(const std::filesystem::path& data_dir) {
    std::vector<std::string> problems;
    const auto secrets = data_dir / "secrets";
    std::error_code ec;
    if (!std::filesystem::is_directory(secrets, ec)) return problems;
    platform::make_private(secrets, true);
    std::filesystem::directory_iterator it(secrets, ec), end;
    if (ec) {
        problems.push_back(secrets.string() + ": " + ec.message());
        return problems;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) platform::make_private(it->path(), false);
    }
    return problems;
}

std::optional<std::filesystem::path> find_uv_program(std::string_view path_text, const std::filesystem::path& bin) {
    auto found_in = [](const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto candidate = folder / "uv";
        if (!folder.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
        return std::nullopt;
    };
    while (!path_text.empty()) {
        auto colon = path_text.find(':');
        auto folder = path_text.substr(0, colon);
        if (auto found = found_in(std::filesystem::path(folder))) return found;
        if (colon == std::string_view::npos) break;
        path_text.remove_prefix(colon + 1);
    }
    return found_in(bin);
}

std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name) {
    return data_dir / "scratch" / ("workspace-" + std::string(name));
}

} // namespace wyvel::engine
