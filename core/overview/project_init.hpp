#pragma once
// A site's settings, as the user set it up in the app, written out as its committed wyvel.toml:
// the PHP and Node lines it really runs pinned, the personal wyvel.local.toml kept out of git, and
// every left-out setting named.

#include "core/codec/record_options.hpp"
#include "core/engine/engine_error.hpp"

#include <boost/describe.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

struct ProjectInitOutcome {
    std::string path;                   // the written file, as displayed
    std::vector<std::string> left_out;  // settings not written
    std::string text;                   // the notes, one per line

    bool operator==(const ProjectInitOutcome&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectInitOutcome, (), (path, left_out, text))

// How long `git check-ignore` may take before the .gitignore step is skipped.
inline constexpr std::chrono::milliseconds check_ignore_limit{15000};

// NoSite for an unknown name; Invalid for a service's address; the project error of a refused
// write. Everything after the write only adds notes. Blocks.
engine::EngineResult<ProjectInitOutcome> init_project_file(engine::Engine& engine, const std::string& name,
                                                           bool overwrite,
                                                           std::chrono::milliseconds git_limit = check_ignore_limit);

} // namespace wyvel::overview
