#include "core/project/apply_review.hpp"

#include "core/project/text_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::project {
namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string labels_of(const std::vector<std::string>& keys) {
    std::vector<std::string> labels;
    labels.reserve(keys.size());
    for (const std::string& key : keys) labels.push_back(setting_label(key));
    return join_english_list(labels);
}

} // namespace

std::string setting_label(std::string_view key) {
    if (key == "php") return "PHP";
    if (key == "node") return "Node";
    if (key == "secure") return "HTTPS";
    if (key == "docroot") return "document root";
    return std::string(key);
}

std::optional<engine::EngineError> refuse_project_process_change(const std::optional<ProjectMerge>& merge,
                                                                  std::string_view process_id,
                                                                  std::string_view process_name) {
    if (!merge) return std::nullopt;
    auto found = merge->process_sources.find(std::string(process_id));
    if (found == merge->process_sources.end()) return std::nullopt;
    std::string_view file;
    switch (found->second) {
    case SettingSource::committed: file = file_name_text(FileName::committed); break;
    case SettingSource::local: file = file_name_text(FileName::local); break;
    case SettingSource::wyvel:
    case SettingSource::none: return std::nullopt;
    }
    return engine::EngineError::invalid(fmt::format("{} comes from {}. Change it there.", process_name, file));
}

std::optional<engine::EngineError> review_project_apply(std::string_view domain, const ProjectMerge& merge,
                                                        std::vector<std::string> current,
                                                        std::vector<std::string> reviewed) {
    current = sorted_unique(std::move(current));
    reviewed = sorted_unique(std::move(reviewed));
    if (current == reviewed) return std::nullopt;

    const std::string_view fallback = file_name_text(merge.has_committed_file ? FileName::committed : FileName::local);
    std::vector<std::string> added;
    std::vector<std::string> dropped;
    std::set_difference(current.begin(), current.end(), reviewed.begin(), reviewed.end(), std::back_inserter(added));
    std::set_difference(reviewed.begin(), reviewed.end(), current.begin(), current.end(), std::back_inserter(dropped));

    std::vector<std::string> parts;
    if (!added.empty()) {
        std::string_view file = fallback;
        auto override_of = std::find_if(merge.overrides.begin(), merge.overrides.end(),
                                        [&](const ProjectOverride& each) { return each.key == added.front(); });
        if (override_of != merge.overrides.end())
            file = file_name_text(override_of->from_local_file ? FileName::local : FileName::committed);
        parts.push_back(added.size() == 1
                            ? fmt::format("Quenlo's {} setting for {} now hides {}'s, so Apply would replace it too.",
                                          labels_of(added), domain, file)
                            : fmt::format("Quenlo's {} settings for {} now hide {}'s, so Apply would replace them too.",
                                          labels_of(added), domain, file));
    }
    if (!dropped.empty()) {
        const bool one = dropped.size() == 1;
        parts.push_back(fmt::format("Quenlo's {} {} for {} no longer {} {}'s.", labels_of(dropped),
                                    one ? "setting" : "settings", domain, one ? "hides" : "hide", fallback));
    }
    parts.push_back("Look at what Apply replaces again, then apply.");

    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return engine::EngineError::wrap(engine::EngineErrorKind::project,
                                     engine::SubsystemError{text, std::nullopt,
                                                            ProjectError{ProjectError::Kind::conflict, {}, {}}.status()});
}

} // namespace wyvel::project
