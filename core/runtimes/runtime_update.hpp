#pragma once
// Offered updates of installed runtime lines, as the update routes and the command line read them.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::runtimes {

struct RuntimeUpdate {
    std::string name;      // "PHP", "Node", "Go", "Ruby"
    std::string version;   // the line: "8.4", "22"
    std::string installed; // the installed version text
    std::string latest;    // the offered version text
    bool rebuilt = false;  // PHP only: the same version published again as another build
    bool operator==(const RuntimeUpdate&) const = default;
};
BOOST_DESCRIBE_STRUCT(RuntimeUpdate, (), (name, version, installed, latest, rebuilt))

// The outcome of one update check; empty (no time) until a check has run.
struct RuntimeUpdates {
    std::optional<std::uint64_t> checked_at_ms;
    std::vector<RuntimeUpdate> updates;
    std::vector<std::string> errors; // one sentence per listing that couldn't be used
};
BOOST_DESCRIBE_STRUCT(RuntimeUpdates, (), (checked_at_ms, updates, errors))

// An update when `latest` is newer than `installed`.
std::optional<RuntimeUpdate> latest_version(std::string name, std::string version, std::string installed,
                                            std::string latest);

} // namespace wyvel::runtimes

template <>
struct wyvel::codec::Options<wyvel::runtimes::RuntimeUpdates> {
    static constexpr FieldOption fields[] = {{.member = "checked_at_ms", .omit_default = true},
                                             {.member = "updates", .required = true},
                                             {.member = "errors", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::RuntimeUpdate> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},      {.member = "version", .required = true},
        {.member = "installed", .required = true}, {.member = "latest", .required = true},
        {.member = "rebuilt", .required = true},
    };
};
