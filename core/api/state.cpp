#include "core/api/state.hpp"

#include "core/codec/json_codec.hpp"

#include <cstdlib>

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

} // namespace

std::string default_pair_name() {
    for (const char* name : {"USER", "USERNAME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "Host";
}

std::string write_daemon_state(WyvelState s) {
    Json core = Json::array();
    for (const auto& item : s.core) core.push_back(write_core(item));
    // The sites go in as the texts they already are; the rest is small.
    Json out = Json::object();
    out["parkedPaths"] = std::move(s.parked_paths);
    out["services"] = std::move(s.services);
    out["runtimes"] = std::move(s.runtimes);
    out["mail"] = std::move(s.mail);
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
    out["sharing"] = codec::encode_json(s.sharing);
    out["runningCount"] = s.running_count;
    out["newSites"] = std::move(s.new_sites);
    out["workspaceJobs"] = codec::encode_json(s.workspace_jobs);
    out["phpDefault"] = s.php_default;
    put_optional(out, "phpSuggestedDefault", s.php_suggested_default);
    out["setupNeeded"] = s.setup_needed;
    out["webhooks"] = codec::encode_json(s.webhooks);
    out["webhookKeepDays"] = s.webhook_keep_days;
    out["runtimeUpdates"] = s.runtime_updates;
    out["notificationsUnread"] = s.notifications_unread;
    out["notificationSettings"] = codec::encode_json(s.notification_settings);
    if (s.pair) out["pair"] = codec::encode_json(*s.pair);
    out["pairSettings"] = codec::encode_json(s.pair_settings);
    out["models"] = codec::encode_json(s.models);
    out["aiSettings"] = codec::encode_json(s.ai_settings);
    out["llm"] = codec::encode_json(s.llm);
    out["voice"] = codec::encode_json(s.voice);
    out["meetings"] = codec::encode_json(s.meetings);
    out["endpoint"] = codec::encode_json(s.endpoint);
    out["features"] = codec::encode_json(s.features);

    const std::string rest = out.dump();
    std::size_t size = rest.size() + 32;
    for (const auto& site : s.sites) size += site->size() + 1;
    std::string text;
    text.reserve(size);
    text += R"({"core":)";
    text += core.dump();
    text += R"(,"sites":[)";
    for (std::size_t i = 0; i < s.sites.size(); ++i) {
        if (i) text += ',';
        text += *s.sites[i];
    }
    text += "],";
    text.append(rest, 1);  // without its opening brace
    return text;
}

} // namespace wyvel::api
