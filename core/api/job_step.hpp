#pragma once
// One step of a job that makes a site or a branch workspace, as clients follow it.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>

namespace wyvel::api {

struct NewSiteStep {
    std::string label;
    std::string state = "waiting";  // "waiting", "running", "done", "skipped", "failed"
    std::optional<std::string> meta;  // a short note, such as the command it ran

    bool operator==(const NewSiteStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(NewSiteStep, (), (label, state, meta))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::NewSiteStep> {
    static constexpr FieldOption fields[] = {
        {.member = "label", .required = true},
        {.member = "state", .required = true},
        {.member = "meta", .omit_default = true},
    };
};
