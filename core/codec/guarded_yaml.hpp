#pragma once
// The one reader of YAML that comes from outside the daemon: exactly one document read into a
// plain tree while counting what the text costs, refusing a text that is too big, nests too deep,
// holds too many entries, or uses aliases to expand a small text into a huge one.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::codec {

struct YamlAliasBudget {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

struct YamlLimits {
    std::optional<YamlAliasBudget> aliases; // none: anchors and aliases are refused
    std::uint64_t max_bytes = 0;
    std::uint32_t max_depth = 0;
    std::uint64_t max_entries = 0;
};

// Another tool's per-project settings file.
inline constexpr YamlLimits other_tool_yaml_limits{YamlAliasBudget{10'000, 1'048'576}, 65'536, 32, 10'000};

struct YamlScalar {
    std::string text;
    bool plain = false; // a plain, untagged scalar: its meaning depends on its text
};

struct PlainYaml;
using YamlSequence = std::vector<PlainYaml>;
using YamlMapping = std::vector<std::pair<PlainYaml, PlainYaml>>;

struct PlainYaml {
    using Scalar = YamlScalar;
    std::variant<Scalar, std::shared_ptr<YamlSequence>, std::shared_ptr<YamlMapping>> value;

    const Scalar* scalar() const { return std::get_if<Scalar>(&value); }
    const YamlSequence* sequence() const;
    const YamlMapping* mapping() const;
};

struct YamlGuardError {
    enum class Kind : std::uint8_t { too_big, anchors_refused, alias_budget, alias_in_own_anchor, too_deep,
                                     too_many_entries, syntax, other };
    Kind kind = Kind::other;
    std::string text; // the syntax description or the other text
    YamlLimits limits;
};

// A clause for the caller's sentence ("it nests more than 32 levels deep, more than Quenlo reads").
std::string yaml_guard_error_text(const YamlGuardError& error);

// An empty document is a null plain scalar "".
std::expected<PlainYaml, YamlGuardError> read_plain_yaml(std::string_view text, const YamlLimits& limits);

} // namespace wyvel::codec
