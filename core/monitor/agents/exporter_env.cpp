#include "core/monitor/agents/exporter_env.hpp"

#include "core/base/utf8.hpp"

#include <fstream>
#include <sstream>

namespace wyvel::monitor {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool among(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (equals_ignoring_ascii_case(n, name)) return true;
    return false;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

bool is_own_otel_setting(std::string_view name) {
    const auto n = upper(name);
    return (n.size() > 17 && n.starts_with("OTEL_EXPORTER_OTLP")) || n == "OTEL_TRACES_EXPORTER" || n == "OTEL_SDK_DISABLED";
}

EnvPairs otel_exporter_env(const OtelEnvInput& in) {
    auto own = [](const std::vector<std::string>& names) {
        for (const auto& n : names)
            if (is_own_otel_setting(n)) return true;
        return false;
    };
    if ((own(in.settings_names) || own(in.dotenv_names)) && !in.redirect_own) return {};
    const auto header = "x-wyvel-token=" + in.token;
    EnvPairs out = {
        {"OTEL_EXPORTER_OTLP_ENDPOINT", in.endpoint},
        {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"},
        {"OTEL_EXPORTER_OTLP_HEADERS", header},
        {"OTEL_BSP_SCHEDULE_DELAY", "500"},
        {"OTEL_BLRP_SCHEDULE_DELAY", "500"},
        {"OTEL_METRICS_EXPORTER", "none"},
        {"OTEL_SERVICE_NAME", in.site},
        {"OTEL_RESOURCE_ATTRIBUTES", "wyvel.site=" + in.site},
    };
    if (in.deno) out.emplace_back("OTEL_DENO", "true");
    if (in.redirect_own) {
        for (std::string signal : {"TRACES", "LOGS"}) {
            for (std::string suffix : {"ENDPOINT", "HEADERS", "PROTOCOL"}) {
                const auto name = "OTEL_EXPORTER_OTLP_" + signal + "_" + suffix;
                if (!among(in.dotenv_names, name)) continue;
                if (suffix == "ENDPOINT") out.emplace_back(name, in.endpoint + "/v1/" + lower(signal));
                else if (suffix == "HEADERS") out.emplace_back(name, header);
                else out.emplace_back(name, "http/protobuf");
            }
        }
    }
    // The user's own settings for the site are never overridden.
    std::erase_if(out, [&](const auto& pair) { return among(in.settings_names, pair.first); });
    // No header carries the monitor token to an endpoint the user chose.
    if (among(in.settings_names, "OTEL_EXPORTER_OTLP_ENDPOINT") || among(in.settings_names, "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"))
        std::erase_if(out, [](const auto& pair) { return pair.first.ends_with("_HEADERS"); });
    return out;
}

std::optional<std::string> dotenv_line_name(std::string_view line) {
    line = trim(line);
    while (line.starts_with("export ")) line.remove_prefix(7);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto name = trim(line.substr(0, eq));
    if (name.empty() || name.front() == '#') return std::nullopt;
    return std::string(name);
}

std::vector<std::string> site_dotenv_names(const std::filesystem::path& folder) {
    constexpr std::size_t limit = 1024 * 1024;
    std::vector<std::string> names;
    for (const char* file : {".env", ".env.local", ".env.development", ".env.development.local"}) {
        std::ifstream in(folder / file, std::ios::binary);
        if (!in) continue;
        std::string text(limit, '\0');
        in.read(text.data(), static_cast<std::streamsize>(limit));
        text.resize(static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (auto name = dotenv_line_name(std::string_view(text).substr(start, end - start))) names.push_back(std::move(*name));
            start = end + 1;
        }
    }
    return names;
}

EnvPairs monitor_env_pairs(const std::string& site, std::uint16_t collector_port, const std::string& token) {
    return {{"WYVEL_MONITOR_URL", "http://127.0.0.1:" + std::to_string(collector_port)},
            {"WYVEL_MONITOR_TOKEN", token},
            {"WYVEL_SITE", site}};
}

std::optional<std::string> file_url(const std::filesystem::path& path) {
    const auto text = path.string();
    if (!path.is_absolute() || !is_utf8(text)) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> node_agent_import_arg(const std::filesystem::path& generated) {
    auto url = file_url(generated / "node" / "agent.mjs");
    if (!url) return std::nullopt;
    return "--import " + *url;
}

std::string prepend_to_path_list(const std::string& first, const std::optional<std::string>& own) {
    if (!own || own->empty()) return first;
    return first + ":" + *own;
}

} // namespace wyvel::monitor
