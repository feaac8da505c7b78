#pragma once
// What finding, reading, planning and applying an import pass between them. The routes' answers
// are the API's records, which the client reads too.

#include "core/api/bodies/project_bodies.hpp"
#include "core/api/records/import_records.hpp"
#include "core/project/file/project_file.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::importer {

// The tool an import reads from; the request bodies name it the same way.
using Source = api::ImportOrigin;

// "Herd", "Valet", "Flock", "Project files".
std::string_view source_display_name(Source source);

using api::Found;
using api::ImportItem;
using api::ItemKind;
using api::Unread;

// A project file planned from another tool's per-project file.
struct ProjectSettings {
    std::filesystem::path folder;
    std::string site_name;
    bool from_flock = false;
    project::ProjectSettings file;
    std::vector<std::string> descriptions; // what was kept, one phrase each
    std::vector<std::string> notes;        // what was left out, one sentence each
    bool operator==(const ProjectSettings&) const = default;
};

// What applying an item does; kept with the plan, never sent.
struct ParkAction {
    std::filesystem::path folder;
};
struct LinkAction {
    std::string name;
    std::filesystem::path folder;
};
struct SettingsAction {
    std::string site;
    bool secure = false;
    std::optional<std::string> php;
};
struct PhpAction {
    std::string version;
};
using ImportAction = std::variant<ParkAction, LinkAction, SettingsAction, PhpAction, ProjectSettings>;

// The plan as the route answers it, with what applying each item does.
struct ImportPlan : api::ImportPlan {
    std::vector<ImportAction> actions; // one per item, same order
};

// Where the other tools' settings are looked for: the user's home folder and the per-user
// settings folder ($XDG_CONFIG_HOME, else ~/.config).
struct ImportRoots {
    std::filesystem::path home;
    std::filesystem::path app_data;
};

struct LinkedSite {
    std::string name;
    std::filesystem::path folder;
    bool operator==(const LinkedSite&) const = default;
};

struct ToolSiteSettings {
    std::optional<std::string> php;
    bool secure = false;
    bool operator==(const ToolSiteSettings&) const = default;
};

struct ToolSetup {
    std::filesystem::path root;
    std::vector<std::filesystem::path> parked;
    std::vector<LinkedSite> sites;
    std::vector<Unread> unread;
    std::vector<std::string> left_out;
    std::optional<std::string> tld;
    std::map<std::string, ToolSiteSettings> site_settings;
    Source source = Source::projects;
};

using api::ImportFailure;
using api::ImportReport;

} // namespace wyvel::importer
