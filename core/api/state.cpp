#include "core/api/state.hpp"

#include "core/ca/trust_marker.hpp"
#include "core/codec/json_codec.hpp"
#include "core/dns/dns_status.hpp"
#include "core/engine/engine.hpp"
#include "core/ports/setup_checks.hpp"
#include "core/services/service_answers.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/site_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace wyvel::api {
namespace {

using Json = nlohmann::ordered_json;

void put_optional(Json& object, const char* name, const auto& value) {
    if (value) object[name] = *value;
}

Json write_core(const CoreService& item) {
    Json out{{"id", item.id}, {"label", item.label}, {"detail", item.detail}, {"state", item.state}};
    put_optional(out, "problem", item.problem);
    return out;
}

Json write_sharing(const SharingView& view) {
    Json out = codec::encode_json(view.settings);
    out["hasPassword"] = view.has_password;
    return out;
}

Json write_pair_settings(const PairSettingsView& view) {
    Json out = codec::encode_json(view.settings);
    out["defaultName"] = view.default_name;
    out["relayKey"] = view.relay_key;
    put_optional(out, "relayKeyId", view.relay_key_id);
    out["avatar"] = view.avatar;
    return out;
}

Json write_models(const ModelsView& view) {
    Json out{{"hardware", view.hardware}, {"published", view.published}};
    put_optional(out, "catalogueError", view.catalogue_error);
    out["jobs"] = view.jobs;
    out["models"] = view.models;
    out["diskUsed"] = view.disk_used;
    put_optional(out, "diskFree", view.disk_free);
    return out;
}

Json write_llm(const LlmStatus& status) {
    Json out{{"phase", status.phase}};
    put_optional(out, "backend", status.backend);
    put_optional(out, "model", status.model);
    put_optional(out, "error", status.error);
    return out;
}

Json write_endpoint(const EndpointView& view) {
    Json out{{"on", view.on}, {"listening", view.listening}, {"port", view.port}};
    put_optional(out, "error", view.error);
    return out;
}

// The voice helper's view until the voice subsystem lands: not wanted, not connected.
Json idle_voice() {
    return Json{{"wanted", false},       {"helper", false},           {"connected", false},
                {"phase", "off"},        {"listeningForShortcut", false}, {"modelReady", false}};
}

// Meeting notes until the meetings subsystem lands.
Json idle_meetings() { return Json{{"on", false}}; }

// The program folder of the running daemon; empty when /proc doesn't say.
std::filesystem::path own_program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::string wyvel_command(const std::filesystem::path& data_dir) {
    auto dir = own_program_dir();
    if (!dir.empty()) {
        auto beside = dir / "wyvel";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return (data_dir / "bin" / "wyvel").string();
}

} // namespace

std::string default_pair_name() {
    for (const char* name : {"USER", "USERNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "Host";
}

Json write_daemon_state(const WyvelState& s) {
    Json out = Json::object();
    Json core = Json::array();
    for (const auto& item : s.core) core.push_back(write_core(item));
    out["core"] = std::move(core);
    out["sites"] = s.sites;
    out["parkedPaths"] = s.parked_paths;
    out["services"] = s.services;
    out["runtimes"] = s.runtimes;
    out["mail"] = s.mail;
    out["mailUnread"] = s.mail_unread;
    out["dumpsCapturing"] = s.dumps_capturing;
    put_optional(out, "otlpPort", s.otlp_port);
    out["laravelDetails"] = s.laravel_details;
    out["recording"] = s.recording;
    out["preferences"] = codec::encode_json(s.preferences);
    out["phpSettings"] = codec::encode_json(s.php_settings);
    out["phpConfDir"] = s.php_conf_dir;
    out["wyvelCommand"] = s.wyvel_command;
    out["xdebug"] = codec::encode_json(s.xdebug);
    out["sharing"] = write_sharing(s.sharing);
    out["runningCount"] = s.running_count;
    out["newSites"] = s.new_sites;
    out["workspaceJobs"] = s.workspace_jobs;
    out["phpDefault"] = s.php_default;
    put_optional(out, "phpSuggestedDefault", s.php_suggested_default);
    out["setupNeeded"] = s.setup_needed;
    out["webhooks"] = s.webhooks;
    out["webhookKeepDays"] = s.webhook_keep_days;
    out["runtimeUpdates"] = s.runtime_updates;
    out["notificationsUnread"] = s.notifications_unread;
    out["notificationSettings"] = codec::encode_json(s.notification_settings);
    put_optional(out, "pair", s.pair);
    out["pairSettings"] = write_pair_settings(s.pair_settings);
    out["models"] = write_models(s.models);
    out["aiSettings"] = codec::encode_json(s.ai_settings);
    out["llm"] = write_llm(s.llm);
    out["voice"] = s.voice;
    out["meetings"] = s.meetings;
    out["endpoint"] = write_endpoint(s.endpoint);
    out["features"] = codec::encode_json(s.features);
    return out;
}

namespace {

std::mutex fillers_lock;
std::vector<StateFiller>& fillers() {
    static std::vector<StateFiller> list;
    return list;
}

} // namespace

void add_state_filler(StateFiller filler) {
    std::lock_guard lock(fillers_lock);
    if (std::find(fillers().begin(), fillers().end(), filler) == fillers().end()) fillers().push_back(filler);
}

WyvelState state_snapshot(const engine::Engine& engine) {
    const auto config = engine::config_snapshot(engine);
    const auto listening = engine::listening_snapshot(engine);
    WyvelState s;
    // Core items: the proxy and certificates come with the site proxy subsystem.
    s.core.push_back(dns::dns_core_entry(engine));
    // Processes, logs, shares and breakpoints of each site join as their subsystems land.
    const auto defaults = sites::view_defaults(config);
    for (const auto& site : *sites::sites_snapshot(engine)) {
        s.sites.push_back(sites::site_view_json(sites::site_view_of(site, defaults)));
    }
    for (const auto& view : services::service_views(engine, config.services)) {
        s.services.push_back(services::service_view_json(view));
    }
    // mail: empty until the mail subsystem lands.
    s.parked_paths = config.parked;
    s.dumps_capturing = config.capture_dumps;
    s.otlp_port = listening.otlp;
    s.laravel_details = config.laravel_details;
    s.recording = config.record_requests;
    s.preferences = config.preferences;
    s.php_settings = config.php_settings;
    s.php_conf_dir = (engine.data_dir / "php" / "conf.d").string();
    s.wyvel_command = wyvel_command(engine.data_dir);
    s.xdebug = config.xdebug;
    s.sharing.settings = config.sharing;  // hasPassword waits for the sharing secrets
    // running count, new sites, workspace jobs: empty until the supervisor report and jobs land.
    s.php_default = config.php_version;
    // A fallen-back proxy port already says set-up is needed; the rule is only read otherwise.
    s.setup_needed = listening.fallback ||
                     !(ports::dns_rule_present(config.tld, listening.dns) && engine.ca &&
                       ca::ca_is_trusted(engine.data_dir / "ca", engine.ca->ca_pem));
    s.webhook_keep_days = config.webhooks.keep_days;  // webhook views wait for the webhooks subsystem
    {
        std::lock_guard lock(engine.notifications_lock);
        s.notifications_unread = engine.notifications.unread();
    }
    s.notification_settings = config.notifications;
    // pair: absent until the pair subsystem lands.
    s.pair_settings.settings = config.pair;
    s.pair_settings.default_name = default_pair_name();
    s.pair_settings.avatar = engine.own_avatar.has_value();
    // models and llm: idle until the local models subsystem lands.
    s.ai_settings = config.ai;
    s.voice = idle_voice();
    s.meetings = idle_meetings();
    s.endpoint.on = config.ai.endpoint;
    if (listening.endpoint.port) s.endpoint.port = *listening.endpoint.port;
    s.endpoint.listening = listening.endpoint.listening;
    s.endpoint.error = listening.endpoint.error;
    s.features = config.features;
    std::vector<StateFiller> more;
    {
        std::lock_guard lock(fillers_lock);
        more = fillers();
    }
    for (auto fill : more) fill(engine, s);
    return s;
}

} // namespace wyvel::api
