#include "core/project/service_ask.hpp"

#include "core/base/quoting.hpp"

#include <algorithm>

namespace wyvel::project {

void write_service_ask(const ServiceAsk& ask, nlohmann::ordered_json& out) {
    if (ask.version && ask.extensions.empty()) {
        out = *ask.version;
        return;
    }
    out = nlohmann::ordered_json::object();
    if (ask.version) out["version"] = *ask.version;
    if (!ask.extensions.empty()) out["extensions"] = ask.extensions;
}

ServiceAskDigest service_ask_digest(const ServiceAsk& ask) {
    ServiceAskDigest digest{{ask.extensions.begin(), ask.extensions.end()}, &ask.version};
    std::sort(digest.extensions.begin(), digest.extensions.end());
    digest.extensions.erase(std::unique(digest.extensions.begin(), digest.extensions.end()), digest.extensions.end());
    return digest;
}

void write_service_ask_digest(const ServiceAskDigest& digest, std::string& buffer) {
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
