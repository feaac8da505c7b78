#pragma once
// The daemon's settings record, kept in config.toml (config_file.hpp reads and writes it). The
// engine holds one and hands out copies. Each section is boxed, and the record's copies and
// comparison live in config.cpp, so code that passes the record around or reads one section
// doesn't rebuild when another section changes.

#include "core/base/boxed.hpp"
#include "core/codec/boxed_fields.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/config_fwd.hpp"

#include <boost/describe.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {

// Members in the order of the file's keys. Each default is the value an absent key takes.
struct Config {
    std::string tld = "test";
    // The newest line this system's packages provide: the lines after it have no Linux build here.
    std::string php_version = "8.2";
    std::optional<std::string> python_version;
    std::optional<std::string> node_version;
    std::optional<std::string> go_version;
    std::optional<std::string> ruby_version;
    std::vector<std::string> parked;
    std::vector<Link> links;
    std::map<std::string, SiteSettings> sites;  // byte order of the names
    std::vector<Workspace> workspaces;
    base::Boxed<Ports> ports;
    base::Boxed<PhpSettings> php_settings;
    base::Boxed<Preferences> preferences;
    base::Boxed<XdebugSettings> xdebug;
    base::Boxed<SharingSettings> sharing;
    bool laravel_details = true;
    bool record_requests = true;
    bool capture_dumps = true;
    std::map<std::string, ServiceSettings> services;
    base::Boxed<Webhooks> webhooks;
    base::Boxed<BackupSettings> backups;
    base::Boxed<NotificationSettings> notifications;
    base::Boxed<PairSettings> pair;
    base::Boxed<MonitorSettings> monitor;
    base::Boxed<AiSettings> ai;
    base::Boxed<Features> features;
    base::Boxed<TaskSettings> tasks;

    Config();
    Config(const Config& other);
    Config(Config&& other) noexcept;
    Config& operator=(const Config& other);
    Config& operator=(Config&& other) noexcept;
    ~Config();
    bool operator==(const Config& other) const;
};
BOOST_DESCRIBE_STRUCT(Config, (),
                      (tld, php_version, python_version, node_version, go_version, ruby_version, parked, links,
                       sites, workspaces, ports, php_settings, preferences, xdebug, sharing, laravel_details,
                       record_requests, capture_dumps, services, webhooks, backups, notifications, pair, monitor,
                       ai, features, tasks))

// The settings used when config.toml doesn't exist, and the base for every absent key.
Config default_config();

// The site's entry for change, found by the exact bytes of its name; a missing one is inserted
// with the default settings.
SiteSettings& site_settings_entry(Config& config, std::string_view site);

} // namespace wyvel::config

namespace wyvel::codec {

// The root's keys are snake_case.
template <>
struct Options<config::Config> {
    static constexpr FieldOption fields[] = {
        {.member = "php_version", .name = "php_version"},
        {.member = "python_version", .name = "python_version", .omit_default = true},
        {.member = "node_version", .name = "node_version", .omit_default = true},
        {.member = "go_version", .name = "go_version", .omit_default = true},
        {.member = "ruby_version", .name = "ruby_version", .omit_default = true},
        {.member = "workspaces", .omit_default = true},
        {.member = "php_settings", .name = "php_settings"},
        {.member = "laravel_details", .name = "laravel_details"},
        {.member = "record_requests", .name = "record_requests"},
        {.member = "capture_dumps", .name = "capture_dumps"},
    };
};

} // namespace wyvel::codec
