// A folder on disk: a Bruno or OpenCollection collection, a Quenlo calls folder or a folder of .http files.

#include "core/calls/import/folder_files.hpp"
#include "core/calls/import/importers.hpp"

#include "core/calls/calls_project.hpp"

#include <algorithm>

namespace wyvel::call_import {
namespace {

bool has(const std::vector<std::string>& files, std::string_view path) {
    return std::ranges::binary_search(files, std::string(path));
}

bool is_request_file(std::string_view path) {
    std::string lower(path);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(".http") || lower.ends_with(".rest");
}

// The folder holds the system's own records: nothing is converted or budgeted.
Imported calls_project_to_import(calls::SiteCalls project) {
    Imported out;
    for (auto& folder : project.folders) {
        out.folders.push_back({folder.id, folder.parent, folder.name, std::move(folder.auth), std::move(folder.headers),
                               std::move(folder.vars)});
    }
    for (auto& call : project.calls) out.calls.push_back({call.folder, call.name, std::move(call.request)});
    for (auto& environment : project.environments) out.environments.push_back({environment.name, std::move(environment.vars)});
    return out;
}

Importing read_calls_project(const std::filesystem::path& folder, const std::string& site) {
    std::map<std::string, std::string> hashes;
    auto project = calls::read_calls_folder(folder, site, hashes);
    if (!project) return std::unexpected(project.error().message());
    return calls_project_to_import(std::move(*project));
}

} // namespace

Importing import_calls_from_folder(const std::filesystem::path& folder) {
    auto files = list_folder_files(folder);
    if (!files) return std::unexpected(files.error());
    if (has(*files, "bruno.json")) return import_bruno_folder(folder, *files);
    if (has(*files, "opencollection.yml") || has(*files, "opencollection.yaml")) return import_opencollection_folder(folder, *files);
    const bool project = has(*files, "collection.yml");
    // A collection.yml that names its site marks the daemon's own folder; without a site, request
    // files beside it are what the folder is for.
    if (project) {
        if (auto named = calls::read_collection_site(folder); named && *named) return read_calls_project(folder, **named);
    }
    if (std::ranges::any_of(*files, is_request_file)) {
        CallsImport im;
        std::uint64_t counter = 0;
        for (const auto& path : *files) {
            if (!is_request_file(path)) continue;
            auto text = read_import_file(folder, path, counter);
            if (!text) return std::unexpected(text.error());
            auto key = import_add_folder(im, std::nullopt, file_stem(path).value_or(path));
            import_rest_file(im, key, *text);
        }
        return finish_import_summary(im);
    }
    if (project) return read_calls_project(folder, "");
    return std::unexpected(std::string(unrecognised_text));
}

} // namespace wyvel::call_import
