#pragma once
// Reads described records from YAML through the record codec (json_codec.hpp), with the same member
// rules and messages as JSON. libyaml parses at the event level into a small tree, so the reader
// can bound what a hostile file costs: nesting depth and node count are limited and aliases are
// refused rather than expanded.
//
// What YAML changes:
// - Plain scalars take their type from YAML 1.2's core schema (null, true, 12, 0x1f, 2.5, .inf);
//   quoted and block scalars, and those tagged !!str, are strings.
// - A map keeps every key in file order, so a key given twice reaches the codec twice.
// - Positions are libyaml's: line and column from 1.

#include "core/codec/codec_error.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/source.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

struct YamlNode {
    enum class Type : std::uint8_t { null, boolean, integer, floating, string, sequence, mapping };
    Type type = Type::null;
    std::string text;               // a scalar as written
    std::vector<YamlNode> children; // a mapping's keys and values alternate
    Position position;
};

struct YamlLimits {
    std::size_t max_depth = 64;
    std::size_t max_nodes = 100'000;
};

class YamlSource {
public:
    explicit YamlSource(const YamlNode& root) : current_(&root) {}

    std::vector<PathStep> path;

    bool peek(ValueKind& kind);
    bool take_null() { return true; }
    bool take_bool(bool& out);
    bool take_number(Number& out);
    bool take_string(std::string_view& out);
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
        std::size_t next = 0;
    };

    const YamlNode* current_;
    std::vector<Frame> frames_;
    CodecError error_;
};

static_assert(Source<YamlSource>);

// Parses one YAML document (an empty text is null). Broken YAML, a second document, an alias or a
// limit passed is a syntax error with its position. The caller bounds the text's size.
Decoded<YamlNode> parse_yaml(std::string_view text, const YamlLimits& limits = {});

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
Decoded<T> decode_yaml(std::string_view text) {
    auto root = parse_yaml(text);
    if (!root) return std::unexpected(std::move(root.error()));
    return decode_yaml<T>(*root);
}

} // namespace wyvel::codec
