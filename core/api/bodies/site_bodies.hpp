#pragma once
// The request records of the per-site routes and of the site list's layout: each is read by the
// body or query reader before its handler runs. Members not marked required or optional take the
// initial values below when absent; in the array form they may be left off the end.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::api {

struct SecureBody {
    bool secure = false;
};
BOOST_DESCRIBE_STRUCT(SecureBody, (), (secure))

// A site's new name.
struct RenameBody {
    std::string name;
};
BOOST_DESCRIBE_STRUCT(RenameBody, (), (name))

// A service extension's name.
struct ExtensionBody {
    std::string name;
};
BOOST_DESCRIBE_STRUCT(ExtensionBody, (), (name))

// The site's command; none clears it.
struct CommandBody {
    std::optional<std::string> command;
};
BOOST_DESCRIBE_STRUCT(CommandBody, (), (command))

struct SiteMonitorBody {
    bool browser_capture = false;
    bool otel_to_wyvel = false;
    bool agent = true;
};
BOOST_DESCRIBE_STRUCT(SiteMonitorBody, (), (browser_capture, otel_to_wyvel, agent))

// The port a site is proxied to; none serves it as files again.
struct ProxyBody {
    std::optional<std::uint16_t> port;
};
BOOST_DESCRIBE_STRUCT(ProxyBody, (), (port))

// A service's port; none takes the default.
struct PortBody {
    std::optional<std::uint16_t> port;
};
BOOST_DESCRIBE_STRUCT(PortBody, (), (port))

// A new site process.
struct ProcessBody {
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;
};
BOOST_DESCRIBE_STRUCT(ProcessBody, (), (name, command, keep_running, once, start_on_visit))

struct KeepBody {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(KeepBody, (), (enabled))

struct RemoveWorkspaceBody {
    bool force = false;
};
BOOST_DESCRIBE_STRUCT(RemoveWorkspaceBody, (), (force))

// `kit`, `database` and `tests` are taken as text; their allowed values are the handler's.
struct NewSiteRequest {
    std::string name;
    std::optional<std::string> parent;
    std::string kit;
    std::string database;
    std::string tests;
    std::optional<std::string> php;
    bool npm = false;
    bool git = false;
    bool vite = false;
};
BOOST_DESCRIBE_STRUCT(NewSiteRequest, (), (name, parent, kit, database, tests, php, npm, git, vite))

// A variable the daemon gives a site; no value removes it.
struct EnvBody {
    std::string key;
    std::optional<std::string> value;
};
BOOST_DESCRIBE_STRUCT(EnvBody, (), (key, value))

// The Octane server a Laravel site runs under; none turns Octane off.
struct OctaneBody {
    std::optional<std::string> server;
};
BOOST_DESCRIBE_STRUCT(OctaneBody, (), (server))

// Every extra host name of a site, as typed; an empty list removes them all.
struct AliasesBody {
    std::vector<std::string> aliases;
};
BOOST_DESCRIBE_STRUCT(AliasesBody, (), (aliases))

// The folder a site is served from; none or blank serves it as detected.
struct DocrootBody {
    std::optional<std::string> docroot;
};
BOOST_DESCRIBE_STRUCT(DocrootBody, (), (docroot))

struct SiteDebuggingBody {
    bool ide_breakpoints = false;
};
BOOST_DESCRIBE_STRUCT(SiteDebuggingBody, (), (ide_breakpoints))

// The query of a site's overview.
struct OverviewQuery {
    bool quick = false;
};
BOOST_DESCRIBE_STRUCT(OverviewQuery, (), (quick))

// Where a site goes in the site list: the favourites, the ungrouped sites, or the group named.
struct ToFavorites {};
BOOST_DESCRIBE_STRUCT(ToFavorites, (), ())
struct ToUngrouped {};
BOOST_DESCRIBE_STRUCT(ToUngrouped, (), ())
using PlaceTarget = std::variant<ToFavorites, ToUngrouped, std::string>;

struct PlaceBody {
    std::string site;
    PlaceTarget to;
    std::optional<codec::Usize> index;  // the position in the target list
};
BOOST_DESCRIBE_STRUCT(PlaceBody, (), (site, to, index))

struct GroupCreateBody {
    std::string name;
    std::vector<std::string> sites;
    std::optional<codec::Usize> index;
    bool unstar = false;
};
BOOST_DESCRIBE_STRUCT(GroupCreateBody, (), (name, sites, index, unstar))

// Each member left out or null leaves that part of the group as it is.
struct GroupChange {
    std::optional<std::string> name;
    std::optional<bool> collapsed;
    std::optional<codec::Usize> index;
};
BOOST_DESCRIBE_STRUCT(GroupChange, (), (name, collapsed, index))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::SecureBody> {
    static constexpr FieldOption fields[] = {{.member = "secure", .required = true}};
};
template <>
struct Options<api::RenameBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::ExtensionBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::SiteMonitorBody> {
    static constexpr FieldOption fields[] = {
        {.member = "browser_capture", .required = true},
        {.member = "otel_to_wyvel", .required = true},
    };
};
template <>
struct Options<api::ProcessBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "command", .required = true}};
};
template <>
struct Options<api::EnvBody> {
    static constexpr FieldOption fields[] = {{.member = "key", .required = true}};
};
template <>
struct Options<api::AliasesBody> {
    static constexpr FieldOption fields[] = {{.member = "aliases", .required = true}};
};
template <>
struct Options<api::SiteDebuggingBody> {
    static constexpr FieldOption fields[] = {{.member = "ide_breakpoints", .required = true}};
};
template <>
struct Options<api::RemoveWorkspaceBody> {
    static constexpr bool deny_unknown = true;
};
template <>
struct Options<api::NewSiteRequest> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "kit", .required = true},
        {.member = "database", .required = true},
        {.member = "tests", .required = true},
        {.member = "php", .left_off = true},
    };
};
template <>
struct Options<api::PlaceTarget> {
    static constexpr std::string_view name = "PlaceTarget";
    static constexpr std::string_view names[] = {"favorites", "ungrouped", "group"};
};
template <>
struct Options<api::PlaceBody> {
    static constexpr FieldOption fields[] = {
        {.member = "site", .required = true},
        {.member = "to", .required = true},
        {.member = "index", .left_off = true},
    };
};
template <>
struct Options<api::GroupCreateBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "index", .left_off = true}};
};

} // namespace wyvel::codec
