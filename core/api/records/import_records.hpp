#pragma once
// What the import routes answer: the tools found, the plan shown before an import and the report
// after it. The daemon writes these and `wyvel import` reads them.

#include "core/api/bodies/project_bodies.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

struct Found {
    ImportOrigin source = ImportOrigin::herd;
    std::string root;
    bool operator==(const Found&) const = default;
};
BOOST_DESCRIBE_STRUCT(Found, (), (source, root))

enum class ItemKind : std::uint8_t { folder, link, settings, php, projectFile };
BOOST_DESCRIBE_ENUM(ItemKind, folder, link, settings, php, projectFile)

// A file of the other tool that couldn't be read.
struct Unread {
    std::string path;
    std::string reason;
    bool operator==(const Unread&) const = default;
};
BOOST_DESCRIBE_STRUCT(Unread, (), (path, reason))

// `checked` is the default selection; `digest` goes back with the item when it is chosen.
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

struct ImportPlan {
    ImportOrigin source = ImportOrigin::projects;
    std::optional<std::string> root;
    std::vector<ImportItem> items;
    std::vector<std::string> already;
    std::vector<Unread> unread;
    std::vector<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(ImportPlan, (), (source, root, items, already, unread, notes))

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

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::Found> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true}, {.member = "root", .required = true}};
};
template <>
struct Options<api::Unread> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}, {.member = "reason", .required = true}};
};
template <>
struct Options<api::ImportItem> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "kind", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "notes", .required = true},
                                             {.member = "checked", .required = true},
                                             {.member = "digest", .required = true}};
};
template <>
struct Options<api::ImportPlan> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true},
                                             {.member = "items", .required = true},
                                             {.member = "already", .required = true},
                                             {.member = "unread", .required = true},
                                             {.member = "notes", .required = true}};
};
template <>
struct Options<api::ImportFailure> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "title", .required = true},
                                             {.member = "error", .required = true}};
};
template <>
struct Options<api::ImportReport> {
    static constexpr FieldOption fields[] = {{.member = "folders", .required = true},
                                             {.member = "sites", .required = true},
                                             {.member = "settings", .required = true},
                                             {.member = "project_files", .required = true},
                                             {.member = "installing_php", .required = true},
                                             {.member = "failed", .required = true}};
};

} // namespace wyvel::codec
