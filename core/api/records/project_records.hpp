#pragma once
// The project files' facts clients read: which file, whether the folder is trusted and why not,
// and what a file had wrong.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

// The two project files of a folder; never absent.
enum class FileName : std::uint8_t { committed = 0, local = 1 };
BOOST_DESCRIBE_ENUM(FileName, committed, local)

enum class TrustState : std::uint8_t { trusted, untrusted, changed };
BOOST_DESCRIBE_ENUM(TrustState, trusted, untrusted, changed)

// Which part of a folder changed since its record was made.
enum class ChangedBecause : std::uint8_t { runs, env, folder };
BOOST_DESCRIBE_ENUM(ChangedBecause, runs, env, folder)

// One dropped key, or a whole refused file when `key` is empty.
struct ProjectProblem {
    std::string key;
    std::string text;
    FileName file = FileName::committed;

    bool operator==(const ProjectProblem&) const = default;
};
// Written file first, as clients read it.
BOOST_DESCRIBE_STRUCT(ProjectProblem, (), (file, key, text))

// What applying a project file did, each list in the order the steps ran.
struct ApplyReport {
    std::vector<std::string> cleared;    // setting keys whose own value was dropped for the file's
    std::vector<std::string> installed;  // "PHP 8.3", "Node 22"
    std::vector<std::string> services;   // one sentence per service action
    std::vector<std::string> started;    // process names
    std::vector<std::string> problems;   // one sentence per step that failed without failing Apply
};
BOOST_DESCRIBE_STRUCT(ApplyReport, (), (cleared, installed, services, started, problems))

} // namespace wyvel::project

template <>
struct wyvel::codec::Options<wyvel::project::FileName> {
    static constexpr VariantOption variants[] = {{.enumerator = "committed", .name = "wyvel.toml"},
                                                 {.enumerator = "local", .name = "wyvel.local.toml"}};
};

template <>
struct wyvel::codec::Options<wyvel::project::ProjectProblem> {
    static constexpr std::string_view name = "Problem";
    static constexpr FieldOption fields[] = {{.member = "file", .required = true},
                                             {.member = "key", .required = true},
                                             {.member = "text", .required = true}};
};

template <>
struct wyvel::codec::Options<wyvel::project::ApplyReport> {
    static constexpr FieldOption fields[] = {{.member = "cleared", .required = true},
                                             {.member = "installed", .required = true},
                                             {.member = "services", .required = true},
                                             {.member = "started", .required = true},
                                             {.member = "problems", .required = true}};
};
