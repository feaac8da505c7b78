/*
 * Turns process records into JSON and TOML. The views go through the codec, which follows their
 * descriptions and options, while definitions are built by hand because the fingerprint, the trust
 * digest and the settings table each keep different members. Ordered JSON keeps members in the
 * order they are assigned, so reordering lines changes the output.
 */
#include "core/api/records/process_records.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/toml_writer.hpp"
#include "core/config/process_def.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::supervisor {

using nlohmann::ordered_json;

ordered_json to_json(const LastRun& run) { return codec::encode_json(run); }
ordered_json to_json(const ProcessView& view) { return codec::encode_json(view); }
ordered_json to_json(const SuggestionView& view) { return codec::encode_json(view); }
ordered_json to_json(const ProjectProcessView& view) { return codec::encode_json(view); }
ordered_json to_json(const ProcessFacts& facts) { return codec::encode_json(facts); }

ordered_json setting_source_json(std::optional<SettingSource> source) {
    if (!source) return nullptr;
    return codec::encode_json(*source);
}

ordered_json setting_sources_json(const std::map<std::string, SettingSource>& sources) {
    // Starts as an object so that an empty map gives {} and not null.
    ordered_json j = ordered_json::object();
    for (const auto& [name, source] : sources) j[name] = codec::encode_json(source); // std::map: ascending
    return j;
}

// A missing flag means false: a definition with only a command gives just that one member.
ordered_json fingerprint_json(const ProcessDefinition& launch) {
    ordered_json j;
    if (launch.name) j["name"] = *launch.name;
    j["command"] = launch.command;
    if (launch.keep_running) j["keep_running"] = true;
    if (launch.once) j["once"] = true;
    if (launch.start_on_visit) j["start_on_visit"] = true;
    return j;
}

std::string trust_digest_json(const std::map<std::string, ProcessDefinition>& processes) {
    ordered_json j = ordered_json::object();
    for (const auto& [id, launch] : processes) {
        ordered_json p;
        p["command"] = launch.command;
        // Flags are written even when false, unlike in the fingerprint.
        p["keep_running"] = launch.keep_running;
        p["once"] = launch.once;
        p["start_on_visit"] = launch.start_on_visit;
        j[id] = std::move(p);
    }
    // Compact, and invalid UTF-8 is replaced where the default handler would throw.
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

// Shares the fingerprint's form, so changing that also changes the project file's table.
Result<std::string> process_definition_toml(const ProcessDefinition& launch) { return codec::write_toml(fingerprint_json(launch)); }

} // namespace wyvel::supervisor
