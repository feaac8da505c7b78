#pragma once
// Reads described records from a guarded YAML tree (guarded_yaml.hpp) through the record codec
// (json_codec.hpp), with the same member rules and messages as JSON.
//
// What YAML changes:
// - Plain scalars take their type from YAML 1.2's core schema (null, true, 12, 0x1f, 2.5, .inf)
//   as yaml_values.hpp reads them; quoted and block scalars, and those tagged !!str, are strings; a
//   core-schema tag wins over the style (!!int '5' is 5) and fails when the text does not fit it.
// - A text member takes any scalar as written, and an empty value is an empty list or record.
// - A map keeps every key in file order, so a key given twice reaches the codec twice.
// - Positions are libyaml's: line and column from 1.

#include "core/codec/codec_error.hpp"
#include "core/codec/guarded_yaml.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/source.hpp"
#include "core/codec/yaml_values.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

class YamlSource {
public:
    explicit YamlSource(const YamlNode& root) : current_(&root) {}

    // `{query: {}}` names a variant as `{query: }` does.
    bool unit_variant_from_empty_map() const { return true; }

    std::vector<PathStep> path;

    bool peek(ValueKind& kind);
    bool take_null() { return true; }
    bool take_bool(bool& out);
    bool take_number(Number& out);
    bool take_string(std::string_view& out);
    // A text member takes any scalar's text as written (`12`, `true`, `~`).
    bool take_scalar(std::string& out);
    // An empty plain scalar (`headers:` with nothing after it) reads as an empty list or record.
    bool empty_value() const;
    bool begin_object();
    bool next_key(std::string_view& key, bool& more);
    bool begin_array();
    bool next_element(bool& more);
    bool skip() { return true; }
    bool take_raw(std::string& out);
    bool take_value(nlohmann::json& out);
    bool take_held(nlohmann::ordered_json& out);
    bool fail_data(std::string message);
    bool fail_sentence(std::string message);
    bool refuse_type(std::string_view expected);
    bool refuse_enum(bool wrong_map);
    bool refuse_extra();

    CodecError take_error();

private:
    struct Frame {
        const YamlNode* container;
        std::size_t next = 0; // the next item, or the next pair of a map
    };

    const YamlNode* current_;
    std::vector<Frame> frames_;
    std::string number_text_;
    CodecError error_;
};

static_assert(Source<YamlSource>);

// A refused text as the codec's syntax error: the guard's clause, and where it went wrong.
CodecError yaml_codec_error(const YamlGuardError& error);

// A value as JSON, maps' keys in file order (a later duplicate wins).
nlohmann::ordered_json yaml_to_json(const YamlNode& node);

template <class T>
Decoded<T> decode_yaml(const YamlNode& root) {
    YamlSource src(root);
    T out{};
    if (!detail::read_any(src, out)) return std::unexpected(src.take_error());
    return out;
}

template <class T>
Decoded<T> decode_yaml(std::string_view text, const YamlLimits& limits) {
    auto tree = read_yaml_tree(text, limits);
    if (!tree) return std::unexpected(yaml_codec_error(tree.error()));
    return decode_yaml<T>(*tree->root);
}

} // namespace wyvel::codec
