#pragma once
// What finding, reading, planning and applying an import pass between them. The plan's answer
// records are described once, so the daemon writes them and the client reads them the same way.

#include "core/api/bodies/project_bodies.hpp"
#include "core/codec/record_options.hpp"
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

struct Found {
    Source source = Source::herd;
    std::string root;
    bool operator==(const Found&) const = default;
};
BOOST_DESCRIBE_STRUCT(Found, (), (source, root))

enum class ItemKind : std::uint8_t { folder, link, settings, php, projectFile };
BOOST_DESCRIBE_ENUM(ItemKind, folder, link, settings, php, projectFile)

struct Unread {
    std::string path;
    std::string reason;
    bool operator==(const Unread&) const = default;
};
BOOST_DESCRIBE_STRUCT(Unread, (), (path, reason))

struct ImportItem {
    std::string id;
    ItemKind kind = ItemKind::folder;
    std::string title;
    std::optional<std::string> detail;
    std::vector<std::string> notes;
    bool checked = false;
    std::string digest;
    bool operator==(const ImportItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportItem, (), (id, kind, title, detail, notes, checked, digest))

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

struct ImportPlan {
    Source source = Source::projects;
    std::optional<std::string> root;
    std::vector<ImportItem> items;
    std::vector<std::string> already;
    std::vector<Unread> unread;
    std::vector<std::string> notes;
    std::vector<ImportAction> actions; // one per item, same order
};
BOOST_DESCRIBE_STRUCT(ImportPlan, (), (source, root, items, already, unread, notes))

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

struct ImportFailure {
    std::string id;
    std::string title;
    std::string error;
    bool operator==(const ImportFailure&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportFailure, (), (id, title, error))

struct ImportReport {
    std::uint32_t folders = 0;
    std::uint32_t sites = 0;
    std::uint32_t settings = 0;
    std::uint32_t project_files = 0;
    std::vector<std::string> installing_php;
    std::vector<ImportFailure> failed;
    bool operator==(const ImportReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportReport, (), (folders, sites, settings, project_files, installing_php, failed))

} // namespace wyvel::importer

namespace wyvel::codec {

template <>
struct Options<importer::Found> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true}, {.member = "root", .required = true}};
};
template <>
struct Options<importer::Unread> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}, {.member = "reason", .required = true}};
};
template <>
struct Options<importer::ImportItem> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "kind", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "notes", .required = true},
                                             {.member = "checked", .required = true},
                                             {.member = "digest", .required = true}};
};
template <>
struct Options<importer::ImportPlan> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true},
                                             {.member = "items", .required = true},
                                             {.member = "already", .required = true},
                                             {.member = "unread", .required = true},
                                             {.member = "notes", .required = true}};
};
template <>
struct Options<importer::ImportFailure> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "error", .required = true}};
};
template <>
struct Options<importer::ImportReport> {
    static constexpr FieldOption fields[] = {{.member = "folders", .required = true},
                                             {.member = "sites", .required = true},
                                             {.member = "settings", .required = true},
                                             {.member = "project_files", .required = true},
                                             {.member = "installing_php", .required = true},
                                             {.member = "failed", .required = true}};
};

} // namespace wyvel::codec
