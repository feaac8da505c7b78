#include "core/sites/folders/link_folder.hpp"

#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/files.hpp"
#include "core/project/host_names.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::sites {

namespace fs = std::filesystem;

engine::EngineResult<Site> site_by_name(const engine::Engine& engine, const std::string& name) {
    const auto sites = sites_snapshot(engine);
    auto it = std::find_if(sites->begin(), sites->end(), [&name](const Site& s) { return s.name == name; });
    if (it == sites->end()) return std::unexpected(engine::EngineError::no_site(name));
    return *it;
}

engine::EngineResult<void> check_workspace_site_name(const engine::Engine& engine, const std::string& label,
                                                     const std::optional<fs::path>& folder,
                                                     std::string_view field_word) {
    const auto sites = sites_snapshot(engine);
    std::optional<std::string_view> exempt;
    if (folder) {
        auto same = std::find_if(sites->begin(), sites->end(),
                                 [&](const Site& s) { return s.name == label && project::path_eq_b(s.folder, *folder); });
        if (same != sites->end()) exempt = same->name;
    }
    const auto tld = engine::tld_snapshot(engine);
    if (auto taken = check_workspace_host_free(*sites, label, exempt, tld, field_word)) {
        return std::unexpected(engine::EngineError::invalid(std::move(*taken)));
    }
    return {};
}

engine::EngineResult<Site> add_site_from_folder(engine::Engine& engine, const std::string& name,
                                                const fs::path& folder) {
    std::string_view rest = name;
    if (rest.size() >= 4 && rest.starts_with("www.")) rest.remove_prefix(4);
    const auto label = project::host_label_from_name(rest);
    if (label.empty() || label.size() >= 64) {
        return std::unexpected(engine::EngineError::invalid(fmt::format("{} can't be used as a site name", name)));
    }
    if (auto problem = platform::path_text_problem("The folder's path", folder.native()))
        return std::unexpected(engine::EngineError::invalid(std::move(*problem)));
    std::error_code ec;
    // Relative, it would name the daemon's own working folder, not the user's.
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) {
        return std::unexpected(engine::EngineError::invalid(fmt::format("{} isn't a folder", folder.string())));
    }
    if (auto free = check_workspace_site_name(engine, label, folder, "name"); !free) {
        return std::unexpected(std::move(free.error()));
    }

    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        auto& links = config.links;
        const bool replaces = std::any_of(links.begin(), links.end(), [&](const config::Link& l) {
            return l.name == label && l.replaces && project::path_eq_b(l.path, folder);
        });
        std::erase_if(links, [&label](const config::Link& l) { return l.name == label; });
        links.push_back({label, folder.string(), replaces});
    });
    if (!saved) return std::unexpected(std::move(saved.error()));

    refresh_sites(engine);
    return site_by_name(engine, label);
}

} // namespace wyvel::sites
