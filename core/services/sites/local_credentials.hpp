#pragma once
// The two credentials that the local storage and search servers start with and that sites get in
// their connection variables. Random per install, kept in the data directory's secrets folder, and
// read each time a server definition or a set of variables is built, so both always agree.

#include "core/base/result.hpp"

#include <boost/describe.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::services {

struct LocalCredentials {
    // RustFS's access key and Typesense's API key: five lower-case letters.
    std::string services_key;
    // RustFS's secret key: five lower-case letters, a hyphen, six lower-case letters.
    std::string storage_secret_key;
    bool operator==(const LocalCredentials&) const = default;
};
BOOST_DESCRIBE_STRUCT(LocalCredentials, (), (services_key, storage_secret_key))

inline constexpr std::string_view local_credentials_file = "services.json";

bool valid_services_key(std::string_view key);
bool valid_storage_secret_key(std::string_view key);

// Fresh random values of both forms.
LocalCredentials random_local_credentials();

// The install's credentials from secrets/services.json under `data_dir`; values that are missing
// or not of their form are made anew and saved (0600) before they are handed out. Fails only when
// new values can't be saved. Blocks.
Result<LocalCredentials> load_local_credentials(const std::filesystem::path& data_dir);

} // namespace wyvel::services
