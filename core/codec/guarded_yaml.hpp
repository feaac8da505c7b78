#pragma once
// The one reader of YAML that comes from outside the daemon: exactly one document read into a
// tree while counting what the text costs, refusing a text that is too big, nests too deep,
// holds too many entries, or uses aliases to expand a small text into a huge one.
// Records are read from the tree by yaml_source.hpp; `PlainYaml` serves readers that only need
// texts, lists and mappings.

#include "core/codec/json_reader.hpp"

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

// A collection imported into the calls (pasted text, a picked file, a folder of files).
inline constexpr YamlLimits calls_import_yaml_limits{YamlAliasBudget{200'000, 33'554'432}, 20'971'520, 64, 2'000'000};
// A site's saved calls folder.
inline constexpr YamlLimits calls_folder_yaml_limits{std::nullopt, 4'194'304, 32, 10'000};
// Another tool's per-project settings file.
inline constexpr YamlLimits other_tool_yaml_limits{YamlAliasBudget{10'000, 1'048'576}, 65'536, 32, 10'000};

// What a reader has spent so far; a caller reading several texts as one may carry it from one to
// the next so the alias budgets cover them all. Counters saturate.
struct YamlBudget {
    std::uint64_t entries = 0;
    std::uint64_t alias_entries = 0;
    std::uint64_t alias_bytes = 0;
};

// How a scalar's text is to be taken: from a core-schema tag, else from its style (a plain
// scalar's meaning depends on its text; a quoted or block one is a string).
enum class YamlHint : std::uint8_t { plain, string, boolean, integer, floating, null };

struct YamlNode;
// An alias puts the very node its anchor named into a second place.
using YamlNodeRef = std::shared_ptr<const YamlNode>;

struct YamlNode {
    enum class Kind : std::uint8_t { scalar, sequence, mapping };
    Kind kind = Kind::scalar;
    YamlHint hint = YamlHint::plain;
    std::string text;                                    // a scalar as written
    std::vector<YamlNodeRef> items;                      // a sequence's
    std::vector<std::pair<YamlNodeRef, YamlNodeRef>> pairs; // a mapping's, in file order, repeats kept
    Position position;                                   // line and column from 1
};

struct YamlTree {
    YamlNodeRef root;
    YamlBudget budget; // the budget given plus this document's
};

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
    std::optional<Position> position; // where the text went wrong, when one place did
};

// A clause for the caller's sentence ("it nests more than 32 levels deep, more than Quenlo reads").
std::string yaml_alias_error_text(const YamlGuardError& error);

// An empty document is an empty plain scalar.
std::expected<YamlTree, YamlGuardError> read_yaml_tree(std::string_view text, const YamlLimits& limits,
                                                       YamlBudget budget = {});

PlainYaml to_plain_yaml(const YamlNode& node);

std::expected<PlainYaml, YamlGuardError> read_plain_yaml(std::string_view text, const YamlLimits& limits,
                                                         YamlBudget budget = {});

} // namespace wyvel::codec
