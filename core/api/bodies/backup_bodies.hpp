#pragma once
// The request records of running and restoring backups. Each is read by the JSON body reader
// before its handler runs; optional members may be absent, null or left off the end of the array
// form. The backup settings body is the settings record itself (config::BackupSettings).

#include "core/codec/record_options.hpp"

#include <optional>
#include <string>

namespace wyvel::api {

// The service whose databases are backed up, or its one database.
struct BackupRunBody {
    std::optional<std::string> service;
    std::optional<std::string> database;
};
BOOST_DESCRIBE_STRUCT(BackupRunBody, (), (service, database))

// The backup to restore, and the database to restore it into.
struct RestoreBody {
    std::string backup;
    std::optional<std::string> into;
};
BOOST_DESCRIBE_STRUCT(RestoreBody, (), (backup, into))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::BackupRunBody> {
    static constexpr FieldOption fields[] = {{.member = "service", .left_off = true}, {.member = "database", .left_off = true}};
};
template <>
struct Options<api::RestoreBody> {
    static constexpr FieldOption fields[] = {{.member = "backup", .required = true}, {.member = "into", .left_off = true}};
};
} // namespace wyvel::codec
