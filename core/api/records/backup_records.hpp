#pragma once
// The databases and backups answers: each database service's databases with their backups, the
// running jobs, and what creating, dropping or opening a database gives back.

#include "core/api/job_step.hpp"
#include "core/api/records/service_records.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/housekeeping_settings.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::backups {

using services::DatabaseEngine;
using JobStep = api::NewSiteStep;

enum class Reason : std::uint8_t { scheduled, manual, beforeRestore, imported, beforeDrop, beforeRemove };
BOOST_DESCRIBE_ENUM(Reason, scheduled, manual, beforeRestore, imported, beforeDrop, beforeRemove)

struct Backup {
    std::string id; // service/database/file
    std::string service;
    std::string database;
    DatabaseEngine engine = DatabaseEngine::mysql;
    std::uint64_t created_at_ms = 0;
    std::uint64_t size = 0;
    Reason reason = Reason::manual;
    bool operator==(const Backup&) const = default;
};
BOOST_DESCRIBE_STRUCT(Backup, (), (id, service, database, engine, created_at_ms, size, reason))

struct BackupJob {
    std::string service;
    std::string kind; // backup, restore, drop
    std::string title;
    std::vector<JobStep> steps;
    std::string state = "running";
    std::optional<std::string> error;
    std::uint64_t started_at_ms = 0;
};
BOOST_DESCRIBE_STRUCT(BackupJob, (), (service, kind, title, steps, state, error, started_at_ms))

struct DatabaseServiceView {
    std::string service;
    std::string label;
    DatabaseEngine engine = DatabaseEngine::mysql;
    bool running = false;
    std::vector<std::string> databases;
};
BOOST_DESCRIBE_STRUCT(DatabaseServiceView, (), (service, label, engine, running, databases))

// GET /v1/backups: the settings, where backups go, and each database service's databases with
// their backups, newest run first in time.
struct BackupDatabase {
    std::string name;
    bool exists = false;
    std::uint64_t total_size = 0;
    bool skipped = false;
    std::vector<Backup> backups;
};
BOOST_DESCRIBE_STRUCT(BackupDatabase, (), (name, exists, total_size, skipped, backups))

struct BackupService {
    std::string id;
    std::string label;
    DatabaseEngine engine = DatabaseEngine::mysql;
    bool running = false;
    std::vector<BackupDatabase> databases;
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(BackupService, (), (id, label, engine, running, databases, error))

struct BackupsView {
    config::BackupSettings settings;
    std::string folder;
    std::string display_folder;
    std::optional<std::uint64_t> last_run_at_ms;
    std::optional<std::uint64_t> next_run_at_ms;
    std::vector<BackupService> services;
    std::vector<BackupJob> jobs;
};
BOOST_DESCRIBE_STRUCT(BackupsView, (), (settings, folder, display_folder, last_run_at_ms, next_run_at_ms, services,
                                        jobs))

struct CreatedDatabase {
    std::string service;
    std::string label;
    std::string name;
    std::string url;
    bool created = false;
};
BOOST_DESCRIBE_STRUCT(CreatedDatabase, (), (service, label, name, url, created))

struct DatabaseUrl {
    std::string service;
    std::string label;
    std::string name;
    std::string url;
};
BOOST_DESCRIBE_STRUCT(DatabaseUrl, (), (service, label, name, url))

struct DroppedDatabase {
    std::string service;
    std::string name;
    std::string backup;
};
BOOST_DESCRIBE_STRUCT(DroppedDatabase, (), (service, name, backup))

// How a user's terminal starts the service's own command-line client; the daemon never runs it.
struct DatabaseClient {
    std::string program;
    std::vector<std::string> args;
    std::string command; // for sh
};
BOOST_DESCRIBE_STRUCT(DatabaseClient, (), (program, args, command))

} // namespace wyvel::backups

namespace wyvel::codec {

template <>
struct Options<backups::BackupJob> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "kind", .required = true},
        {.member = "title", .required = true},   {.member = "steps", .required = true},
        {.member = "state", .required = true},   {.member = "error", .omit_default = true},
        {.member = "started_at_ms", .required = true},
    };
};

// Every member of the database answers is required.
template <>
struct Options<backups::DatabaseServiceView> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "label", .required = true},
        {.member = "engine", .required = true},  {.member = "running", .required = true},
        {.member = "databases", .required = true},
    };
};
template <>
struct Options<backups::CreatedDatabase> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "label", .required = true},
        {.member = "name", .required = true},    {.member = "url", .required = true},
        {.member = "created", .required = true},
    };
};
template <>
struct Options<backups::DatabaseUrl> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true},
        {.member = "label", .required = true},
        {.member = "name", .required = true},
        {.member = "url", .required = true},
    };
};
template <>
struct Options<backups::DroppedDatabase> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true},
        {.member = "name", .required = true},
        {.member = "backup", .required = true},
    };
};
template <>
struct Options<backups::DatabaseClient> {
    static constexpr FieldOption fields[] = {
        {.member = "program", .required = true},
        {.member = "args", .required = true},
        {.member = "command", .required = true},
    };
};

template <>
struct Options<backups::Backup> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},       {.member = "service", .required = true},
        {.member = "database", .required = true}, {.member = "engine", .required = true},
        {.member = "created_at_ms", .required = true}, {.member = "size", .required = true},
        {.member = "reason", .required = true},
    };
};

template <>
struct Options<backups::BackupDatabase> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "exists", .required = true},
                                             {.member = "total_size", .required = true},
                                             {.member = "backups", .required = true}};
};

template <>
struct Options<backups::BackupService> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "label", .required = true},
                                             {.member = "engine", .required = true},
                                             {.member = "running", .required = true},
                                             {.member = "databases", .required = true},
                                             {.member = "error", .omit_default = true}};
};

template <>
struct Options<backups::BackupsView> {
    static constexpr FieldOption fields[] = {{.member = "settings", .required = true},
                                             {.member = "folder", .required = true},
                                             {.member = "display_folder", .required = true},
                                             {.member = "last_run_at_ms", .omit_default = true},
                                             {.member = "next_run_at_ms", .omit_default = true},
                                             {.member = "services", .required = true},
                                             {.member = "jobs", .required = true}};
};

} // namespace wyvel::codec
