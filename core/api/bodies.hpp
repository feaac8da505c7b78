#pragma once
// The small request bodies that many routes share. Each is read by the JSON body reader before the
// handler runs; optional members read absent and null alike as none.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

// A switch.
struct EnabledBody {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(EnabledBody, (), (enabled))

// A version choice; both may be left out.
struct VersionBody {
    std::optional<std::string> version;
    std::optional<std::string> runtime;
};
BOOST_DESCRIBE_STRUCT(VersionBody, (), (version, runtime))

// A site, with a database where the route needs one.
struct SiteBody {
    std::string site;
    std::optional<std::string> database;
};
BOOST_DESCRIBE_STRUCT(SiteBody, (), (site, database))

// Text to send to a terminal.
struct InputBody {
    std::string data;
};
BOOST_DESCRIBE_STRUCT(InputBody, (), (data))

struct TitleBody {
    std::string title;
};
BOOST_DESCRIBE_STRUCT(TitleBody, (), (title))

// Pin or unpin a site.
struct PinnedBody {
    std::string site;
    bool pinned = false;
};
BOOST_DESCRIBE_STRUCT(PinnedBody, (), (site, pinned))

// A change to the optional features: a member left out or null leaves that feature as it is.
struct FeaturesChange {
    std::optional<bool> debug;
    std::optional<bool> webhooks;
    std::optional<bool> pair;
    std::optional<bool> tasks;
    std::optional<bool> chat;
    std::optional<bool> backups;
    std::optional<bool> chosen;
};
BOOST_DESCRIBE_STRUCT(FeaturesChange, (), (debug, webhooks, pair, tasks, chat, backups, chosen))

// Code to run in a site; the route decides the default and the ceiling of `timeout`.
struct RunBody {
    std::string code;
    std::optional<std::uint64_t> timeout;  // whole seconds
};
BOOST_DESCRIBE_STRUCT(RunBody, (), (code, timeout))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::EnabledBody> {
    static constexpr FieldOption fields[] = {{.member = "enabled", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::SiteBody> {
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "database", .left_off = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::InputBody> {
    static constexpr FieldOption fields[] = {{.member = "data", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::TitleBody> {
    static constexpr FieldOption fields[] = {{.member = "title", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::PinnedBody> {
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "pinned", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::RunBody> {
    static constexpr FieldOption fields[] = {{.member = "code", .required = true}, {.member = "timeout", .left_off = true}};
};
