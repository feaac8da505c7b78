#pragma once
// The Reverb server's application id, key and secret: made on first use and kept in its data
// folder, so sites set up with them keep working across restarts.

#include <boost/describe.hpp>

#include <filesystem>
#include <string>

namespace wyvel::services {

struct ServiceDirs;

struct ReverbCredentials {
    std::string id;
    std::string key;
    std::string secret;
    bool operator==(const ReverbCredentials&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReverbCredentials, (), (id, key, secret))

// credentials.json of the data folder, or new ones ("wyvel", 20 and 40 random hex digits) written
// there (0600; a failed write is ignored). Never fails. Blocks.
ReverbCredentials reverb_credentials(const ServiceDirs& dirs);

} // namespace wyvel::services
