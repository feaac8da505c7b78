#include "core/supervisor/process_records.hpp"

#include "core/codec/toml_writer.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::supervisor {

using nlohmann::ordered_json;

std::string_view setting_source_text(SettingSource source) {
    switch (source) {
    case SettingSource::wyvel: return "wyvel";
    case SettingSource::committed: return "wyvel.toml";
    case SettingSource::local: return "wyvel.local.toml";
    }
    return "wyvel";
}

std::string_view file_name_text(FileName name) {
    switch (name) {
    case FileName::committed: return "wyvel.toml";
    case FileName::local: return "wyvel.local.toml";
    }
    return "wyvel.toml";
}

std::string_view process_state_text(ProcessState state) {
    switch (state) {
    case ProcessState::running: return "running";
    case ProcessState::starting: return "starting";
    case ProcessState::stopped: return "stopped";
    case ProcessState::failed: return "failed";
    }
    return "stopped";
}

std::string_view outcome_text(Outcome outcome) {
    switch (outcome) {
    case Outcome::done: return "done";
    case Outcome::failed: return "failed";
    case Outcome::stopped: return "stopped";
    }
    return "done";
}

ordered_json to_json(const LastRun& run) {
    ordered_json j;
    j["outcome"] = outcome_text(run.outcome);
    if (run.code) j["code"] = *run.code;
    j["endedMs"] = run.ended_ms;
    j["tookMs"] = run.took_ms;
    if (!run.message.empty()) j["message"] = run.message;
    return j;
}

ordered_json to_json(const ProcessView& view) {
    ordered_json j;
    j["id"] = view.id;
    j["name"] = view.name;
    j["command"] = view.command;
    j["keepRunning"] = view.keep_running;
    j["once"] = view.once;
    j["startOnVisit"] = view.start_on_visit;
    if (view.last_run) j["lastRun"] = to_json(*view.last_run);
    if (view.started_ms) j["startedMs"] = *view.started_ms;
    j["state"] = process_state_text(view.state);
    if (view.detail) j["detail"] = *view.detail;
    j["logSource"] = view.log_source;
    if (view.from) j["from"] = setting_source_text(*view.from);
    return j;
}

ordered_json to_json(const SuggestionView& view) {
    ordered_json j;
    j["name"] = view.name;
    j["command"] = view.command;
    j["once"] = view.once;
    return j;
}

ordered_json to_json(const ProjectProcessView& view) {
    ordered_json j;
    j["id"] = view.id;
    j["name"] = view.name;
    j["command"] = view.command;
    j["keepRunning"] = view.keep_running;
    j["once"] = view.once;
    j["startOnVisit"] = view.start_on_visit;
    j["overridden"] = view.overridden;
    return j;
}

ordered_json to_json(const ProcessFacts& facts) {
    ordered_json j;
    j["id"] = facts.id;
    if (facts.uptime_s) j["uptimeS"] = *facts.uptime_s;
    if (facts.memory_bytes) j["memoryBytes"] = *facts.memory_bytes;
    return j;
}

ordered_json setting_source_json(std::optional<SettingSource> source) {
    if (!source) return nullptr;
    return setting_source_text(*source);
}

ordered_json setting_sources_json(const std::map<std::string, SettingSource>& sources) {
    ordered_json j = ordered_json::object();
    for (const auto& [name, source] : sources) j[name] = setting_source_text(source); // std::map: ascending
    return j;
}

ordered_json fingerprint_json(const ProcessSpec& launch) {
    ordered_json j;
    if (launch.name) j["name"] = *launch.name;
    j["command"] = launch.command;
    if (launch.keep_running) j["keep_running"] = true;
    if (launch.once) j["once"] = true;
    if (launch.start_on_visit) j["start_on_visit"] = true;
    return j;
}

std::string trust_digest_json(const std::map<std::string, ProcessSpec>& processes) {
    ordered_json j = ordered_json::object();
    for (const auto& [id, launch] : processes) {
        ordered_json p;
        p["command"] = launch.command;
        p["keep_running"] = launch.keep_running;
        p["once"] = launch.once;
        p["start_on_visit"] = launch.start_on_visit;
        j[id] = std::move(p);
    }
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<std::string> process_def_toml(const ProcessDef& def) {
    ordered_json j;
    j["id"] = def.id;
    j["name"] = def.name;
    j["command"] = def.command;
    j["keep_running"] = def.keep_running;
    if (def.once) j["once"] = true;
    if (def.start_on_visit) j["start_on_visit"] = true;
    return codec::write_toml(j);
}

Result<std::string> process_spec_toml(const ProcessSpec& launch) { return codec::write_toml(fingerprint_json(launch)); }

} // namespace wyvel::supervisor
