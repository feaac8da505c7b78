#pragma once
// The app-facing sections of config.toml: preferences, feature switches and notification levels.
// Their keys are camelCase, as the codec names members by default.

#include "core/codec/record_options.hpp"
#include "core/config/notification_levels.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

enum class Appearance { system, light, dark };
BOOST_DESCRIBE_ENUM(Appearance, system, light, dark)

// A named group of sites in the app's site list.
struct SiteGroup {
    std::string id;
    std::string name;
    std::vector<std::string> sites;
    bool collapsed = false;

    bool operator==(const SiteGroup&) const = default;
};
BOOST_DESCRIBE_STRUCT(SiteGroup, (), (id, name, sites, collapsed))

struct Preferences {
    std::optional<std::string> editor;
    std::optional<std::string> terminal;
    std::optional<std::string> database;
    bool keep_running_on_quit = true;
    bool hide_secrets = true;
    Appearance appearance = Appearance::system;
    std::vector<std::string> pinned_sites;
    std::vector<std::string> site_order;
    std::vector<SiteGroup> site_groups;
    bool check_for_updates = true;
    bool show_in_dock_when_closed = true;

    bool operator==(const Preferences&) const = default;
};
BOOST_DESCRIBE_STRUCT(Preferences, (),
                      (editor, terminal, database, keep_running_on_quit, hide_secrets, appearance, pinned_sites,
                       site_order, site_groups, check_for_updates, show_in_dock_when_closed))

// Drops repeated pins, groups whose id repeats an earlier one, a site from every group after the
// first that lists it, and from the order the sites a group lists or the order names earlier.
// Whether anything changed.
bool normalize_preferences(Preferences& preferences);

// Which optional features are on; `chosen` records that the first-run choice was made.
struct Features {
    bool debug = true;
    bool webhooks = true;
    bool pair = true;
    bool tasks = true;
    bool chat = true;
    bool backups = true;
    bool chosen = false;

    bool operator==(const Features&) const = default;
};
BOOST_DESCRIBE_STRUCT(Features, (), (debug, webhooks, pair, tasks, chat, backups, chosen))

struct NotificationSettings {
    Levels levels;
    bool menu_bar_count = true;

    bool operator==(const NotificationSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(NotificationSettings, (), (levels, menu_bar_count))

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::SiteGroup> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "name", .required = true},
    };
};

template <>
struct Options<config::Preferences> {
    static constexpr FieldOption fields[] = {
        {.member = "editor", .omit_default = true, .left_off = true},
        {.member = "terminal", .omit_default = true, .left_off = true},
        {.member = "database", .omit_default = true, .left_off = true},
    };
};

} // namespace wyvel::codec
