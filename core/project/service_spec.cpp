#include "core/project/service_spec.hpp"

#include "core/base/quoting.hpp"

#include <algorithm>

namespace wyvel::project {

void write_service_spec(const ServiceSpec& spec, nlohmann::ordered_json& out) {
    if (spec.version && spec.extensions.empty()) {
        out = *spec.version;
        return;
    }
    out = nlohmann::ordered_json::object();
    if (spec.version) out["version"] = *spec.version;
    if (!spec.extensions.empty()) out["extensions"] = spec.extensions;
}

ServiceSpecDigest service_spec_digest(const ServiceSpec& spec) {
    ServiceSpecDigest digest{{spec.extensions.begin(), spec.extensions.end()}, &spec.version};
    std::sort(digest.extensions.begin(), digest.extensions.end());
    digest.extensions.erase(std::unique(digest.extensions.begin(), digest.extensions.end()), digest.extensions.end());
    return digest;
}

void write_service_spec_digest(const ServiceSpecDigest& digest, std::string& buffer) {
    buffer += "{\"extensions\":[";
    for (std::size_t i = 0; i < digest.extensions.size(); ++i) {
        if (i) buffer += ',';
        append_json_string(buffer, digest.extensions[i]);
    }
    buffer += "],\"version\":";
    if (digest.version && *digest.version) {
        append_json_string(buffer, **digest.version);
    } else {
        buffer += "null";
    }
    buffer += '}';
}

} // namespace wyvel::project
