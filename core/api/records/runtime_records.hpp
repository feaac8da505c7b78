#pragma once
// How the daemon shows runtimes to clients: the offered versions, what the client's `php` and
// `node` run, and the offered updates, with a fixed member order and members left out rather
// than written empty.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    bool operator==(const RuntimeVersion&) const = default;
};
BOOST_DESCRIBE_STRUCT(RuntimeVersion, (),
                      (name, version, installed, is_default, progress, exact, xdebug, xdebug_status, end_of_life,
                       preview, unavailable, conf_dir))

// What the client's `php` and `composer` run: `composer` is given to `binary` as its first
// argument; none when there is no Composer to offer.
struct CliPhp {
    std::string binary;
    std::vector<std::pair<std::string, std::string>> env;  // in order; a name may repeat
    std::optional<std::string> composer;

    bool operator==(const CliPhp&) const = default;
};
BOOST_DESCRIBE_STRUCT(CliPhp, (), (binary, env, composer))

// What the client's `node`, `npm` and `npx` run: the program of that name in `bin_dir`, with
// `path_prefix` ahead of PATH.
struct CliNode {
    std::string bin_dir;
    std::vector<std::string> path_prefix;
    std::vector<std::pair<std::string, std::string>> env;

    bool operator==(const CliNode&) const = default;
};
BOOST_DESCRIBE_STRUCT(CliNode, (), (bin_dir, path_prefix, env))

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

} // namespace wyvel::runtimes

// The array form needs the first eight elements, null standing for none.
template <>
struct wyvel::codec::Options<wyvel::runtimes::RuntimeVersion> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "version", .required = true},
        {.member = "installed", .required = true},
        {.member = "is_default", .required = true},
        {.member = "unavailable", .left_off = true},
        {.member = "conf_dir", .left_off = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::CliPhp> {
    static constexpr FieldOption fields[] = {
        {.member = "binary", .required = true},
        {.member = "env", .required = true},
        {.member = "composer", .omit_default = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::CliNode> {
    static constexpr FieldOption fields[] = {
        {.member = "bin_dir", .required = true},
        {.member = "path_prefix", .required = true},
        {.member = "env", .required = true},
    };
};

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
