#pragma once
// The request records of parking, forgetting and linking folders, of a site's project file, of
// imports from other tools and of named sharing. Each is read by the JSON body reader before its
// handler runs. Members not marked required take the initial values below when absent; optional
// members may be left off the end of the array form where marked.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

// The folder a route parks or forgets.
struct PathBody {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(PathBody, (), (path))

// The folder a site's saved calls are exported into.
struct ExportFolderBody {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(ExportFolderBody, (), (path))

// The file whose review is cancelled.
struct ReviewCancelBody {
    std::string path;
};
BOOST_DESCRIBE_STRUCT(ReviewCancelBody, (), (path))

struct LinkBody {
    std::string name;
    std::string path;
};
BOOST_DESCRIBE_STRUCT(LinkBody, (), (name, path))

struct InitBody {
    bool overwrite = false;
};
BOOST_DESCRIBE_STRUCT(InitBody, (), (overwrite))

// `fingerprint` is the project file's as the client saw it; `replace` names the settings whose
// values the file may replace.
struct ApplyBody {
    bool trust = false;
    std::optional<std::string> fingerprint;
    std::vector<std::string> replace;
};
BOOST_DESCRIBE_STRUCT(ApplyBody, (), (trust, fingerprint, replace))

struct TrustBody {
    std::string fingerprint;
};
BOOST_DESCRIBE_STRUCT(TrustBody, (), (fingerprint))

// The setting that takes the project file's value, and that value as the client last showed it.
struct UseFileBody {
    std::string key;
    std::optional<std::string> shown;
};
BOOST_DESCRIBE_STRUCT(UseFileBody, (), (key, shown))

// Where an import reads from.
enum class ImportOrigin { herd, valet, flock, projects };
BOOST_DESCRIBE_ENUM(ImportOrigin, herd, valet, flock, projects)

// One item the user picked from an import plan; `digest` ties it to the plan it was shown in.
struct Chosen {
    std::string id;
    std::string digest;
};
BOOST_DESCRIBE_STRUCT(Chosen, (), (id, digest))

struct ImportBody {
    ImportOrigin source = ImportOrigin::herd;
    std::vector<Chosen> chosen;
};
BOOST_DESCRIBE_STRUCT(ImportBody, (), (source, chosen))

// The database engine of another tool.
enum class ImportEngine { mysql, mariadb, postgres };
BOOST_DESCRIBE_ENUM(ImportEngine, mysql, mariadb, postgres)

struct DumpCommandBody {
    ImportEngine kind = ImportEngine::mysql;
    std::optional<std::uint16_t> port;  // the other tool's database port
    std::string database;
};
BOOST_DESCRIBE_STRUCT(DumpCommandBody, (), (kind, port, database))

// The command that dumps it, run in the folder the dump should land in.
struct DumpCommand {
    std::string command;
    std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(DumpCommand, (), (command, note))

// A dump file to import into a database of an engine version.
struct ImportDatabaseBody {
    ImportEngine kind = ImportEngine::mysql;
    std::string version;
    std::string database;
    std::string file;
};
BOOST_DESCRIBE_STRUCT(ImportDatabaseBody, (), (kind, version, database, file))

// `token` is the tunnel provider's API token, a secret.
struct TokenBody {
    std::string token;
    std::string zone_id;
    std::string pattern;  // the host-name pattern of named shares
};
BOOST_DESCRIBE_STRUCT(TokenBody, (), (token, zone_id, pattern))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::PathBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::ExportFolderBody> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::ReviewCancelBody> {
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::LinkBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "path", .required = true}};
};
template <>
struct Options<api::ApplyBody> {
    static constexpr FieldOption fields[] = {{.member = "fingerprint", .left_off = true}};
};
template <>
struct Options<api::UseFileBody> {
    static constexpr FieldOption fields[] = {{.member = "key", .required = true}, {.member = "shown", .left_off = true}};
};
template <>
struct Options<api::Chosen> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "digest", .required = true}};
};
template <>
struct Options<api::ImportBody> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true}};
};
template <>
struct Options<api::DumpCommandBody> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .required = true},
        {.member = "port", .left_off = true},
        {.member = "database", .required = true},
    };
};
template <>
struct Options<api::DumpCommand> {
    static constexpr FieldOption fields[] = {
        {.member = "command", .required = true},
        {.member = "note", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::ImportDatabaseBody> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .required = true},
        {.member = "version", .required = true},
        {.member = "database", .required = true},
        {.member = "file", .required = true},
    };
};
template <>
struct Options<api::TokenBody> {
    static constexpr FieldOption fields[] = {{.member = "token", .required = true}};
};

} // namespace wyvel::codec
