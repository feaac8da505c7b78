#include "core/services/sites/connection_vars.hpp"

#include "core/base/quoting.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/service_list.hpp"

#include <fmt/format.h>

namespace wyvel::services {
namespace {

struct EnvInputs {
    std::uint16_t port = 0;
    std::uint16_t companion_port = 0;
    std::string_view database;
    const LocalCredentials& credentials;
};

std::string env_value(const EnvLine& line, const EnvInputs& in) {
    switch (line.from) {
    case EnvValue::text: return std::string(line.text);
    case EnvValue::port: return std::to_string(in.port);
    case EnvValue::port_url: return std::string(line.text) + std::to_string(in.port);
    case EnvValue::companion_url: return std::string(line.text) + std::to_string(in.companion_port);
    case EnvValue::database_url:
        return std::string(line.text) + std::to_string(in.port) + "/" + std::string(in.database);
    case EnvValue::services_key: return in.credentials.services_key;
    case EnvValue::storage_secret: return in.credentials.storage_secret_key;
    }
    return {};
}

EnvVars env_set(std::span<const EnvLine> lines, const EnvInputs& in) {
    EnvVars vars;
    vars.reserve(lines.size());
    for (const auto& line : lines) vars.emplace_back(std::string(line.name), env_value(line, in));
    return vars;
}

std::span<const EnvLine> env_lines(ServiceKind kind, EnvStyle style) {
    const auto& entry = catalogue_entry(kind);
    switch (style) {
    case EnvStyle::laravel: return entry.laravel_env;
    case EnvStyle::rails:
        if (!entry.rails_env.empty()) return entry.rails_env;
        break;
    case EnvStyle::generic: break;
    }
    return entry.generic_env;
}

} // namespace

EnvVars app_env_vars(ServiceKind kind, std::uint16_t port, std::uint16_t companion_port, EnvStyle style,
                     std::string_view database, const LocalCredentials& credentials) {
    return env_set(env_lines(kind, style), {port, companion_port, database, credentials});
}

EnvVars laravel_env_defaults(const Service& service, std::uint16_t companion_port,
                             const LocalCredentials& credentials) {
    return app_env_vars(service.kind(), service.port, companion_port, EnvStyle::laravel, {}, credentials);
}

EnvVars app_env_vars(const Service& service, std::uint16_t companion_port, EnvStyle style, std::string_view database,
                     const LocalCredentials& credentials) {
    return app_env_vars(service.kind(), service.port, companion_port, style, database, credentials);
}

Result<std::string> connect_hint(const Service& service, std::string_view database) {
    // No database URL carries a credential, so none is needed here.
    auto vars = app_env_vars(service, 0, EnvStyle::generic, percent_encode_segment(database), LocalCredentials{});
    if (auto url = find_connection_url(vars)) return *url;
    return fail(fmt::format("Quenlo doesn't know how to connect to {} by URL", service_title(service)));
}

std::optional<std::string> find_connection_url(const EnvVars& vars) {
    for (const auto& [name, value] : vars) {
        if (name == "DATABASE_URL" || name == "MONGODB_URI") return value;
    }
    return std::nullopt;
}

} // namespace wyvel::services
