#include "tests/support/mariadb_service.hpp"

#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::e2e {

using json = nlohmann::json;

bool has_mariadb() {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb"})
        if (!fs::exists(program)) return false;
    return true;
}

std::map<std::string, std::string> running_mariadb(TestDaemon& d) {
    std::map<std::string, std::string> db;
    auto added = d.call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", free_loopback_port()}}.dump());
    if (added.status != 200) return db;
    json mariadb;
    const bool running = eventually(
        [&] {
            const auto state = json::parse(d.call("GET", "/v1/state").body, nullptr, false);
            if (!state.is_object()) return false;
            for (const auto& s : state["services"])
                if (s["id"] == "mariadb") mariadb = s;
            return mariadb.is_object() && mariadb["state"] == "running";
        },
        120s);
    if (running)
        for (const auto& pair : mariadb["connection"]) db[pair[0]] = pair[1];
    return db;
}

} // namespace wyvel::e2e
