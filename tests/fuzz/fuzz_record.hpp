#pragma once
// A record with one member of each kind the codec reads, so the TOML and YAML targets reach the
// record readers and not only the parsers.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::fuzz {

enum class Mode { fast, slow };
BOOST_DESCRIBE_ENUM(Mode, fast, slow)

struct Step {
    std::string name;
    std::optional<std::string> note;
    std::vector<std::int64_t> counts;
};
BOOST_DESCRIBE_STRUCT(Step, (), (name, note, counts))

struct Plan {
    std::uint16_t port = 0;
    Mode mode = Mode::fast;
    bool enabled = false;
    double ratio = 0;
    std::vector<Step> steps;
    std::map<std::string, std::string> env;
    std::optional<Step> first;
};
BOOST_DESCRIBE_STRUCT(Plan, (), (port, mode, enabled, ratio, steps, env, first))

} // namespace wyvel::fuzz

template <>
struct wyvel::codec::Options<wyvel::fuzz::Step> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
