#pragma once
// How the daemon shows a runtime version to clients: a fixed member order, and members that are
// left out rather than written empty.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace wyvel::runtimes {

// One offered line of a runtime, as the state record lists it.
struct RuntimeVersion {
    std::string name;     // "PHP", "Node", ...
    std::string version;  // the line as offered: "8.4", "22"
    bool installed = false;
    bool is_default = false;
    std::optional<float> progress;  // while an install runs
    std::optional<std::string> exact;
    std::optional<bool> xdebug;
    std::optional<std::string> xdebug_status;
    bool end_of_life = false;
    bool preview = false;
    std::optional<std::string> unavailable;  // why it can't be installed here
    std::optional<std::string> conf_dir;
};

// A non-finite progress is written as null.
nlohmann::ordered_json runtime_version_json(const RuntimeVersion& entry);

} // namespace wyvel::runtimes
