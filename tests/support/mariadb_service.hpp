#pragma once
// A MariaDB service of the daemon's own, for tests whose app needs a MySQL-speaking database.

#include "tests/support/test_daemon.hpp"

#include <map>
#include <string>

namespace wyvel::e2e {

// Whether this machine has MariaDB's server and client.
bool has_mariadb();

// A MariaDB service added to the daemon and running: its connection variables (DB_HOST, DB_PORT,
// DB_USERNAME, DB_PASSWORD), none when it didn't start.
std::map<std::string, std::string> running_mariadb(TestDaemon& d);

} // namespace wyvel::e2e
