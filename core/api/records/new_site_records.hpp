#pragma once
// A new-site job as clients follow it in the state record: the request's site, the six steps and
// the log.

#include "core/api/job_step.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::new_sites {

using NewSiteStep = api::NewSiteStep;

struct NewSiteJob {
    std::string name;
    std::string path;
    std::string dir;
    std::vector<NewSiteStep> steps;
    std::vector<std::string> log;
    std::string state = "running"; // "running", "done", "failed"
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(NewSiteJob, (), (name, path, dir, steps, log, state, error))

} // namespace wyvel::new_sites

template <>
struct wyvel::codec::Options<wyvel::new_sites::NewSiteJob> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},  {.member = "path", .required = true},
        {.member = "dir", .required = true},   {.member = "steps", .required = true},
        {.member = "log", .required = true},   {.member = "state", .required = true},
        {.member = "error", .omit_default = true},
    };
};
