#pragma once
// The daemon's state answer, GET /v1/state, as the client reads it. Its items are the records the
// owning subsystems describe.

#include "core/api/state.hpp"
#include "core/codec/codec_error.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/api/records/new_site_records.hpp"
#include "core/api/records/runtime_records.hpp"
#include "core/api/records/mail_records.hpp"
#include "core/api/records/service_records.hpp"
#include "core/api/records/site_records.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

struct WyvelState {
    std::vector<services::CoreService> core;
    std::vector<sites::SiteView> sites;
    std::vector<std::string> parked_paths;
    std::vector<services::ServiceView> services;
    std::vector<runtimes::RuntimeVersion> runtimes;
    std::vector<services::MailItem> mail;
    std::uint64_t mail_unread = 0;
    bool dumps_capturing = false;
    std::optional<std::uint16_t> otlp_port;
    bool laravel_details = false;
    bool recording = false;
    config::Preferences preferences;
    config::PhpSettings php_settings;
    std::string php_conf_dir;
    std::string wyvel_command;
    config::XdebugSettings xdebug;
    api::SharingView sharing;
    std::uint64_t running_count = 0;
    std::vector<new_sites::NewSiteJob> new_sites;
    std::vector<api::WorkspaceJob> workspace_jobs;
    std::string php_default;
    std::optional<std::string> php_suggested_default;
    bool setup_needed = false;
    std::vector<api::webhooks::WebhookView> webhooks;
    std::uint32_t webhook_keep_days = 0;
    std::uint64_t runtime_updates = 0;
    std::uint64_t notifications_unread = 0;
    config::NotificationSettings notification_settings;
    std::optional<api::pair::PairView> pair;
    api::PairSettingsView pair_settings;
    api::ModelsView models;
    config::AiSettings ai_settings;
    api::LlmStatus llm;
    api::VoiceView voice;
    api::meetings::MeetingsView meetings;
    api::EndpointView endpoint;
    config::Features features;
    std::optional<api::SetupView> setup;  // left out by older daemons
};
BOOST_DESCRIBE_STRUCT(WyvelState, (),
                      (core, sites, parked_paths, services, runtimes, mail, mail_unread, dumps_capturing, otlp_port,
                       laravel_details, recording, preferences, php_settings, php_conf_dir, wyvel_command, xdebug,
                       sharing, running_count, new_sites, workspace_jobs, php_default, php_suggested_default,
                       setup_needed, webhooks, webhook_keep_days, runtime_updates, notifications_unread,
                       notification_settings, pair, pair_settings, models, ai_settings, llm, voice, meetings,
                       endpoint, features, setup))

// The state answer's text: an object of the members by name or an array of them in order.
codec::Decoded<WyvelState> read_wyvel_state_json(std::string_view text);
// The same from an answer already parsed; errors carry no position.
codec::Decoded<WyvelState> read_state_value(const nlohmann::json& value);

} // namespace wyvel::cli

// Every member but the three optional ones and the four that older daemons leave out.
template <>
struct wyvel::codec::Options<wyvel::cli::WyvelState> {
    static constexpr FieldOption fields[] = {
        {.member = "core", .required = true},
        {.member = "sites", .required = true},
        {.member = "parked_paths", .required = true},
        {.member = "services", .required = true},
        {.member = "runtimes", .required = true},
        {.member = "mail", .required = true},
        {.member = "mail_unread", .required = true},
        {.member = "dumps_capturing", .required = true},
        {.member = "otlp_port", .left_off = true},
        {.member = "laravel_details", .required = true},
        {.member = "recording", .required = true},
        {.member = "preferences", .required = true},
        {.member = "php_settings", .required = true},
        {.member = "php_conf_dir", .required = true},
        {.member = "wyvel_command", .required = true},
        {.member = "xdebug", .required = true},
        {.member = "sharing", .required = true},
        {.member = "running_count", .required = true},
        {.member = "new_sites", .required = true},
        {.member = "workspace_jobs", .required = true},
        {.member = "php_default", .required = true},
        {.member = "setup_needed", .required = true},
        {.member = "webhooks", .required = true},
        {.member = "webhook_keep_days", .required = true},
        {.member = "runtime_updates", .required = true},
        {.member = "notifications_unread", .required = true},
        {.member = "notification_settings", .required = true},
        {.member = "pair_settings", .required = true},
        {.member = "models", .required = true},
        {.member = "ai_settings", .required = true},
        {.member = "llm", .required = true},
        {.member = "voice", .required = true},
        {.member = "setup", .left_off = true},
    };
    // `setup` is this system's own: the array form stays as its readers elsewhere know it.
    static constexpr std::size_t array_members = 37;
};
