#include "core/services/connection_vars.hpp"

#include "core/services/local_credentials.hpp"
#include "core/services/service_list.hpp"

#include <fmt/format.h>

namespace wyvel::services {
namespace {

std::string http_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

EnvVars laravel_set(ServiceKind kind, std::uint16_t port, std::uint16_t companion_port,
                    const LocalCredentials& credentials) {
    const auto p = std::to_string(port);
    auto sql = [&](std::string connection) -> EnvVars {
        return {{"DB_CONNECTION", std::move(connection)},
                {"DB_HOST", "127.0.0.1"},
                {"DB_PORT", p},
                {"DB_USERNAME", "root"},
                {"DB_PASSWORD", ""}};
    };
    switch (kind) {
    case ServiceKind::mail:
        return {{"MAIL_MAILER", "smtp"},
                {"MAIL_HOST", "127.0.0.1"},
                {"MAIL_PORT", p},
                {"MAIL_USERNAME", "${APP_NAME}"},
                {"MAIL_PASSWORD", "null"}};
    case ServiceKind::mysql: return sql("mysql");
    case ServiceKind::mariadb: return sql("mariadb");
    case ServiceKind::postgres: return sql("pgsql");
    case ServiceKind::mongodb: return {{"MONGODB_URI", "mongodb://127.0.0.1:" + p}};
    case ServiceKind::valkey:
    case ServiceKind::redis:
    case ServiceKind::garnet:
        return {{"REDIS_CLIENT", "phpredis"}, {"REDIS_HOST", "127.0.0.1"}, {"REDIS_PORT", p}, {"REDIS_PASSWORD", "null"}};
    case ServiceKind::memcached:
        return {{"CACHE_STORE", "memcached"}, {"MEMCACHED_HOST", "127.0.0.1"}, {"MEMCACHED_PORT", p}};
    case ServiceKind::meilisearch:
        return {{"SCOUT_DRIVER", "meilisearch"}, {"MEILISEARCH_HOST", http_url(port)}, {"MEILISEARCH_KEY", ""}};
    case ServiceKind::rustfs:
        return {{"AWS_ACCESS_KEY_ID", credentials.services_key},
                {"AWS_SECRET_ACCESS_KEY", credentials.storage_secret_key},
                {"AWS_DEFAULT_REGION", "us-east-1"},
                {"AWS_ENDPOINT", http_url(port)},
                {"AWS_USE_PATH_STYLE_ENDPOINT", "true"},
                {"RUSTFS_CONSOLE", http_url(companion_port)}};
    case ServiceKind::typesense:
        return {{"SCOUT_DRIVER", "typesense"},
                {"TYPESENSE_API_KEY", credentials.services_key},
                {"TYPESENSE_HOST", "127.0.0.1"},
                {"TYPESENSE_PORT", p},
                {"TYPESENSE_PROTOCOL", "http"}};
    case ServiceKind::reverb:
        return {{"BROADCAST_CONNECTION", "reverb"},
                {"REVERB_APP_ID", "{id}"},
                {"REVERB_APP_KEY", "{key}"},
                {"REVERB_APP_SECRET", "{secret}"},
                {"REVERB_HOST", "127.0.0.1"},
                {"REVERB_PORT", p},
                {"REVERB_SCHEME", "http"},
                {"VITE_REVERB_APP_KEY", "\"${REVERB_APP_KEY}\""},
                {"VITE_REVERB_HOST", "reverb.test"},
                {"VITE_REVERB_PORT", "443"},
                {"VITE_REVERB_SCHEME", "https"}};
    }
    return {};
}

EnvVars generic_set(ServiceKind kind, std::uint16_t port, std::uint16_t companion_port, EnvStyle style,
                    std::string_view database, const LocalCredentials& credentials) {
    const auto p = std::to_string(port);
    const auto db = std::string(database);
    switch (kind) {
    case ServiceKind::mail: return {{"MAILER_DSN", "smtp://127.0.0.1:" + p}, {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", p}};
    case ServiceKind::mysql:
    case ServiceKind::mariadb: {
        std::string scheme = style == EnvStyle::rails ? "mysql2" : "mysql";
        return {{"DATABASE_URL", scheme + "://root@127.0.0.1:" + p + "/" + db}};
    }
    case ServiceKind::postgres: return {{"DATABASE_URL", "postgresql://root@127.0.0.1:" + p + "/" + db}};
    case ServiceKind::mongodb: return {{"MONGODB_URI", "mongodb://127.0.0.1:" + p + "/" + db}};
    case ServiceKind::valkey:
    case ServiceKind::redis:
    case ServiceKind::garnet: return {{"REDIS_URL", "redis://127.0.0.1:" + p}};
    case ServiceKind::memcached: return {{"MEMCACHED_URL", "memcached://127.0.0.1:" + p}};
    case ServiceKind::meilisearch: return {{"MEILISEARCH_HOST", http_url(port)}, {"MEILISEARCH_KEY", ""}};
    case ServiceKind::rustfs:
        return {{"AWS_ACCESS_KEY_ID", credentials.services_key},
                {"AWS_SECRET_ACCESS_KEY", credentials.storage_secret_key},
                {"AWS_REGION", "us-east-1"},
                {"AWS_ENDPOINT_URL", http_url(port)},
                {"RUSTFS_CONSOLE", http_url(companion_port)}};
    case ServiceKind::typesense:
        return {{"TYPESENSE_API_KEY", credentials.services_key},
                {"TYPESENSE_HOST", "127.0.0.1"},
                {"TYPESENSE_PORT", p},
                {"TYPESENSE_PROTOCOL", "http"}};
    case ServiceKind::reverb:
        return {{"PUSHER_APP_ID", "{id}"},
                {"PUSHER_APP_KEY", "{key}"},
                {"PUSHER_APP_SECRET", "{secret}"},
                {"PUSHER_HOST", "127.0.0.1"},
                {"PUSHER_PORT", p},
                {"PUSHER_SCHEME", "http"}};
    }
    return {};
}

} // namespace

EnvVars app_env_vars(ServiceKind kind, std::uint16_t port, std::uint16_t companion_port, EnvStyle style,
                     std::string_view database, const LocalCredentials& credentials) {
    if (style == EnvStyle::laravel) return laravel_set(kind, port, companion_port, credentials);
    return generic_set(kind, port, companion_port, style, database, credentials);
}

EnvVars laravel_env_defaults(const Service& service, std::uint16_t companion_port,
                             const LocalCredentials& credentials) {
    return laravel_set(service.kind(), service.port, companion_port, credentials);
}

EnvVars app_env_vars(const Service& service, std::uint16_t companion_port, EnvStyle style, std::string_view database,
                     const LocalCredentials& credentials) {
    return app_env_vars(service.kind(), service.port, companion_port, style, database, credentials);
}

Result<std::string> connect_hint(const Service& service, std::string_view database) {
    // No database URL carries a credential, so none is needed here.
    auto vars = app_env_vars(service, 0, EnvStyle::generic, percent_encode_path_segment(database), LocalCredentials{});
    if (auto url = find_connection_url(vars)) return *url;
    return fail(fmt::format("Quenlo doesn't know how to connect to {} by URL", service_title(service)));
}

std::optional<std::string> find_connection_url(const EnvVars& vars) {
    for (const auto& [name, value] : vars) {
        if (name == "DATABASE_URL" || name == "MONGODB_URI") return value;
    }
    return std::nullopt;
}

std::string percent_encode_path_segment(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace wyvel::services
