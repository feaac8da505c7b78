#pragma once
// How services leave the daemon: the `services`, `core` and running-process items of the answers,
// and the kinds that can be added, with fixed member order and absent members left out.

#include "core/api/records/port_records.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::services {

enum class ServiceState { running, starting, stopped, failed };
BOOST_DESCRIBE_ENUM(ServiceState, running, starting, stopped, failed)

// The four database kinds; records that name an engine write its catalogue id.
enum class DatabaseEngine { mysql = 0, mariadb = 1, postgres = 2, mongodb = 3 };
BOOST_DESCRIBE_ENUM(DatabaseEngine, mysql, mariadb, postgres, mongodb)

struct ServiceExtensionView {
    std::string name;
    std::string label;
    // "on", "off", "adding" or "failed" today; kept as text so a later word still reads.
    std::string state = "off";
    std::optional<std::string> detail;
};
BOOST_DESCRIBE_STRUCT(ServiceExtensionView, (), (name, label, state, detail))

struct ServiceView {
    std::string id;
    std::string kind;
    std::string label;
    std::string version;
    std::uint16_t port = 0;
    ServiceState state = ServiceState::stopped;
    bool autostart = false;
    bool installed = false;
    bool available = true;
    std::optional<std::string> unavailable_reason;
    std::optional<std::string> detail;
    std::vector<std::pair<std::string, std::string>> connection;  // name and value, in order
    std::string log_source;
    std::string data_path;
    std::string display_data_path;
    bool removable = false;
    std::optional<std::string> client_url;
    std::optional<std::string> web_url;
    std::optional<ports::PortProblem> problem;
    std::optional<std::uint64_t> last_backup_at_ms;
    std::optional<std::string> standard_port_holder;
    std::vector<ServiceExtensionView> extensions;
    // Its programs are this computer's own (a system package): turning it on downloads nothing.
    bool system_programs = false;
    // What the service is called in sentences: names the server that really runs it ("MariaDB 10.11
    // for MySQL"). Empty from a daemon that doesn't write it.
    std::string title;
};
BOOST_DESCRIBE_STRUCT(ServiceView, (),
                      (id, kind, label, version, port, state, autostart, installed, available, unavailable_reason,
                       detail, connection, log_source, data_path, display_data_path, removable, client_url, web_url,
                       problem, last_backup_at_ms, standard_port_holder, extensions, system_programs, title))

struct CoreService {
    std::string id;
    std::string label;
    std::string detail;
    ServiceState state = ServiceState::stopped;
    std::optional<ports::PortProblem> problem;
};
BOOST_DESCRIBE_STRUCT(CoreService, (), (id, label, detail, state, problem))

struct RunningProcessView {
    std::string id;
    std::string group;
    std::string name;
    std::string detail;
    std::string state;
    std::optional<std::uint64_t> memory;
    std::uint64_t uptime_secs = 0;
    std::string stop_label;
};
BOOST_DESCRIBE_STRUCT(RunningProcessView, (), (id, group, name, detail, state, memory, uptime_secs, stop_label))

struct ServiceKindVersion {
    std::string version;
    std::string note;
    bool installed = false;
    std::vector<std::string> in_use_by;
};
BOOST_DESCRIBE_STRUCT(ServiceKindVersion, (), (version, note, installed, in_use_by))

struct ServiceKindInfo {
    std::string kind;
    std::string label;
    std::string what;
    std::string download;
    bool multiple = true;
    std::uint16_t next_port = 0;
    std::vector<ServiceKindVersion> versions;
    std::optional<std::string> unavailable_reason;
};
BOOST_DESCRIBE_STRUCT(ServiceKindInfo, (), (kind, label, what, download, multiple, next_port, versions,
                                            unavailable_reason))

} // namespace wyvel::services

namespace wyvel::codec {

template <>
struct Options<services::ServiceExtensionView> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "label", .required = true},
        {.member = "state", .required = true},
        {.member = "detail", .omit_default = true},
    };
};

template <>
struct Options<services::ServiceView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "kind", .required = true},
        {.member = "label", .required = true},
        {.member = "version", .required = true},
        {.member = "port", .required = true},
        {.member = "state", .required = true},
        {.member = "autostart", .required = true},
        {.member = "installed", .required = true},
        {.member = "available", .required = true},
        {.member = "connection", .required = true},
        {.member = "log_source", .required = true},
        {.member = "data_path", .required = true},
        {.member = "display_data_path", .required = true},
        {.member = "removable", .required = true},
        {.member = "unavailable_reason", .omit_default = true},
        {.member = "detail", .omit_default = true},
        {.member = "client_url", .omit_default = true},
        {.member = "web_url", .omit_default = true},
        {.member = "problem", .omit_default = true},
        {.member = "last_backup_at_ms", .omit_default = true},
        {.member = "standard_port_holder", .omit_default = true},
        {.member = "extensions", .omit_default = true, .left_off = true},
        {.member = "title", .omit_default = true},
    };
    // `systemPrograms` and `title` are this system's own: the array form stays as its readers elsewhere know it.
    static constexpr std::size_t array_members = 22;
};

template <>
struct Options<services::CoreService> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "label", .required = true},
                                             {.member = "detail", .required = true},
                                             {.member = "state", .required = true},
                                             {.member = "problem", .omit_default = true}};
};

template <>
struct Options<services::RunningProcessView> {
    static constexpr FieldOption fields[] = {{.member = "memory", .omit_default = true}};
};

template <>
struct Options<services::ServiceKindInfo> {
    static constexpr FieldOption fields[] = {{.member = "unavailable_reason", .omit_default = true}};
};

} // namespace wyvel::codec
