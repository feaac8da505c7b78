#pragma once
// The daemon's state record, GET /v1/state: everything the app's main screens show at a glance.
// Records that subsystems above this layer own travel as JSON values.

#include "core/api/json_text.hpp"
#include "core/api/records/meeting_records.hpp"
#include "core/api/records/model_records.hpp"
#include "core/api/records/pair_records.hpp"
#include "core/api/records/voice_records.hpp"
#include "core/api/records/webhook_records.hpp"
#include "core/api/records/workspace_records.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/sharing_settings.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

struct CoreService {
    std::string id;
    std::string label;
    std::string detail;
    std::string state;  // "running", "starting", "stopped", "failed"
    std::optional<nlohmann::ordered_json> problem;
};
BOOST_DESCRIBE_STRUCT(CoreService, (), (id, label, detail, state, problem))

struct SharingView {
    config::SharingSettings settings;
    bool has_password = false;
};
BOOST_DESCRIBE_STRUCT(SharingView, (), (settings, has_password))

struct PairSettingsView {
    config::PairSettings settings;
    std::string default_name;
    bool relay_key = false;
    std::optional<std::string> relay_key_id;
    bool avatar = false;
};
BOOST_DESCRIBE_STRUCT(PairSettingsView, (), (settings, default_name, relay_key, relay_key_id, avatar))

struct ModelsView {
    Hardware hardware;
    bool published = false;  // built from a model catalogue
    std::optional<std::string> catalogue_error;
    std::vector<JobView> jobs;
    std::vector<ModelView> models;
    std::uint64_t disk_used = 0;
    std::optional<std::uint64_t> disk_free;
    bool operator==(const ModelsView&) const = default;
};
BOOST_DESCRIBE_STRUCT(ModelsView, (), (hardware, published, catalogue_error, jobs, models, disk_used, disk_free))

struct LlmStatus {
    std::string phase = "off";
    std::optional<std::string> backend;
    std::optional<std::string> model;
    std::optional<std::string> error;
    bool operator==(const LlmStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(LlmStatus, (), (phase, backend, model, error))

struct EndpointView {
    bool on = false;
    bool listening = false;
    std::uint16_t port = 0;
    std::optional<std::string> error;
    bool operator==(const EndpointView&) const = default;
};
BOOST_DESCRIBE_STRUCT(EndpointView, (), (on, listening, port, error))

// Which resolver sends the local domain to the DNS server, by the set-up's rule found in place.
enum class DnsVia { none, systemd_resolved, network_manager };
BOOST_DESCRIBE_ENUM(DnsVia, none, systemd_resolved, network_manager)

// What the one-time set-up still lacks, so that clients can say what `setupNeeded` is about.
struct SetupView {
    bool ports_fallback = false;  // the proxy fell back from a port it couldn't bind
    std::uint16_t http_port = 0;  // the proxy's ports as bound
    std::uint16_t https_port = 0;
    std::uint16_t dns_port = 0;
    std::string tld;
    bool dns_rule = false;  // the rule that sends the local domain to the DNS server is in place
    bool ca_trusted = false;
    bool ports_allowed = false;  // the daemon's program may bind ports below 1024
    DnsVia dns_via = DnsVia::none;  // whose rule `dns_rule` found
    bool operator==(const SetupView&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetupView, (), (ports_fallback, http_port, https_port, dns_port, tld, dns_rule, ca_trusted, ports_allowed, dns_via))

struct WyvelState {
    std::vector<CoreService> core;
    std::vector<JsonText> sites;
    std::vector<std::string> parked_paths;
    nlohmann::ordered_json services = nlohmann::ordered_json::array();
    nlohmann::ordered_json runtimes = nlohmann::ordered_json::array();
    nlohmann::ordered_json mail = nlohmann::ordered_json::array();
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
    SharingView sharing;
    std::uint64_t running_count = 0;
    nlohmann::ordered_json new_sites = nlohmann::ordered_json::array();
    std::vector<WorkspaceJob> workspace_jobs;
    std::string php_default;
    std::optional<std::string> php_suggested_default;
    bool setup_needed = false;
    SetupView setup;
    std::vector<webhooks::WebhookView> webhooks;
    std::uint32_t webhook_keep_days = 0;
    std::uint64_t runtime_updates = 0;
    std::uint64_t notifications_unread = 0;
    config::NotificationSettings notification_settings;
    std::optional<pair::PairView> pair;
    PairSettingsView pair_settings;
    ModelsView models;
    config::AiSettings ai_settings;
    LlmStatus llm;
    VoiceView voice;
    meetings::MeetingsView meetings;
    EndpointView endpoint;
    config::Features features;
};
// Written member by member (state.cpp, where the order is kept); described for the interface's
// types (core/api/typescript), so a member added here is added to this list too.
BOOST_DESCRIBE_STRUCT(WyvelState, (),
                      (core, sites, parked_paths, services, runtimes, mail, mail_unread, dumps_capturing, otlp_port,
                       laravel_details, recording, preferences, php_settings, php_conf_dir, wyvel_command, xdebug,
                       sharing, running_count, new_sites, workspace_jobs, php_default, php_suggested_default,
                       setup_needed, setup, webhooks, webhook_keep_days, runtime_updates, notifications_unread,
                       notification_settings, pair, pair_settings, models, ai_settings, llm, voice, meetings,
                       endpoint, features))

} // namespace wyvel::api

// The members each record's readers insist on; the daemon writes every one of them.
template <>
struct wyvel::codec::Options<wyvel::api::CoreService> {
    static constexpr FieldOption fields[] = {{.member = "problem", .omit_default = true}};
};
// A resolver a later daemon learns to find reads as none here: the client only shows `dnsRule`.
template <>
struct wyvel::codec::Options<wyvel::api::DnsVia> {
    static constexpr wyvel::api::DnsVia fallback = wyvel::api::DnsVia::none;
};
// Left out while no rule is in place, as older daemons leave it out.
template <>
struct wyvel::codec::Options<wyvel::api::SetupView> {
    static constexpr FieldOption fields[] = {{.member = "dns_via", .omit_default = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::SharingView> {
    static constexpr FieldOption fields[] = {{.member = "settings", .flatten = true},
                                             {.member = "has_password", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::PairSettingsView> {
    static constexpr FieldOption fields[] = {{.member = "settings", .flatten = true},
                                             {.member = "default_name", .required = true},
                                             {.member = "relay_key", .required = true},
                                             {.member = "relay_key_id", .omit_default = true}};
};
// Optional members are written only when they hold a value.
template <>
struct wyvel::codec::Options<wyvel::api::ModelsView> {
    static constexpr FieldOption fields[] = {{.member = "hardware", .required = true},
                                             {.member = "published", .required = true},
                                             {.member = "catalogue_error", .omit_default = true},
                                             {.member = "jobs", .required = true},
                                             {.member = "models", .required = true},
                                             {.member = "disk_used", .required = true},
                                             {.member = "disk_free", .omit_default = true, .left_off = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::LlmStatus> {
    static constexpr FieldOption fields[] = {{.member = "phase", .required = true},
                                             {.member = "backend", .omit_default = true},
                                             {.member = "model", .omit_default = true},
                                             {.member = "error", .omit_default = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::EndpointView> {
    static constexpr FieldOption fields[] = {{.member = "on", .required = true},
                                             {.member = "listening", .required = true},
                                             {.member = "port", .required = true},
                                             {.member = "error", .omit_default = true, .left_off = true}};
};

namespace wyvel::api {

// The record as JSON text, members in their fixed order, absent optional ones left out.
std::string write_daemon_state(WyvelState state);

// Writes the record as write_daemon_state does, keeping each member's text for the next answer: a
// member whose value is the same again is not written afresh. Safe from several threads.
class StateTexts {
public:
    StateTexts();
    ~StateTexts();
    std::string write(WyvelState state);

private:
    struct Kept;
    friend std::string write_daemon_state(WyvelState state);
    static std::string write_with(WyvelState state, const Kept* before, Kept& kept);

    // Held only to swap the pointer.
    std::mutex lock_;
    std::shared_ptr<const Kept> latest_;
};

// The name peers see while no pair name is chosen: $USER, else $USERNAME, else the account's login
// name, else "Host".
std::string default_pair_name();

} // namespace wyvel::api
