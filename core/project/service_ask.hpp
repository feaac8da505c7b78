#pragma once
// The two written forms of a project's service entry: the settings form the project-file writer
// and the settings fingerprint write, and the sorted digest form the trust digests hash.

#include "core/project/file/project_file.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

// A plain version string when the entry names no extensions; else a map with `version` (when
// set) before `extensions` (when any). Both the TOML and the JSON writer take this value.
void write_service_ask(const ServiceAsk& ask, nlohmann::ordered_json& out);

// Views into the entry it was made from, which must outlive it.
struct ServiceAskDigest {
    std::vector<std::string_view> extensions;  // sorted by bytes, each once
    const std::optional<std::string>* version = nullptr;
};

ServiceAskDigest service_ask_digest(const ServiceAsk& ask);

// {"extensions":[...],"version":"..."|null}, compact, both members always.
void write_service_ask_digest(const ServiceAskDigest& digest, std::string& buffer);

} // namespace wyvel::project
