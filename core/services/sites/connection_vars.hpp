#pragma once
// The environment variables through which a site reaches one service: the names Laravel's own
// configuration reads, or one URL-style variable per service for every other framework.

#include "core/base/result.hpp"
#include "core/services/catalogue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::services {

struct Service;
struct LocalCredentials;

enum class EnvStyle { laravel, generic, rails };

// Name and value, in the order a set lists them.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The Laravel set. Reverb's values keep the placeholders "{id}", "{key}" and "{secret}".
EnvVars laravel_env_defaults(const Service& service, std::uint16_t companion_port,
                             const LocalCredentials& credentials);

// The Laravel set for `EnvStyle::laravel` (the database name unused), else the generic set, whose
// database URLs end in the name as given.
EnvVars app_env_vars(const Service& service, std::uint16_t companion_port, EnvStyle style,
                     std::string_view database, const LocalCredentials& credentials);

// The same from the service's parts.
EnvVars app_env_vars(ServiceKind kind, std::uint16_t port, std::uint16_t companion_port, EnvStyle style,
                     std::string_view database, const LocalCredentials& credentials);

// The connection URL of one database of a database service; fails for kinds without one, naming
// the service by its title.
Result<std::string> connect_hint(const Service& service, std::string_view database);

// The value of the first DATABASE_URL or MONGODB_URI.
std::optional<std::string> find_connection_url(const EnvVars& vars);

} // namespace wyvel::services
